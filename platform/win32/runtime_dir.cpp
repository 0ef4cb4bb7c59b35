// The private folders on Windows: the user's own temporary folder, which the
// system makes private to the user already.

#include "platform/runtime_dir.h"

#include "platform/exception.h"
#include "platform/folders.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

fs::path TempPath() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\rGetTempPathW");
  return fs::path(std::wstring(path, length));
}

}  // namespace

void EnsurePrivateFolder(const fs::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    // A link could lead anywhere: the folder must be one of its own.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return;
    throw EOSError::FromCode(ERROR_DIRECTORY, "\r" + win32::Utf8(folder.wstring()));
  }
  throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + win32::Utf8(folder.wstring()));
}

fs::path PrivateRuntimeFolder() {
  const fs::path folder = TempPath() / "olm";
  EnsurePrivateFolder(folder);
  return folder;
}

fs::path PrivateTempFolder() {
  const fs::path folder = PrivateRuntimeFolder() / "tmp";
  EnsurePrivateFolder(folder);
  return folder;
}

}  // namespace olm::platform
