// The user's folders are the known folders of the system (%APPDATA%,
// %LOCALAPPDATA%) and its temporary folder (%TEMP%).

#include "platform/folders.h"

#include <shlobj.h>

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// KF_FLAG_CREATE makes the folder if it is missing. The returned string belongs to the caller and
// is freed on both paths.
fs::path KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  if (FAILED(result)) {
    ::CoTaskMemFree(path);
    // The low 16 bits hold the system error code: 0x80070005 becomes 5, access denied.
    throw EOSError::FromCode(static_cast<int>(HRESULT_CODE(result)), "\rSHGetKnownFolderPath");
  }
  fs::path folder(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

fs::path RoamingAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

fs::path UserCacheFolder() { return KnownFolder(FOLDERID_LocalAppData); }

void ForceDirectories(const fs::path& folder) {
  if (folder.empty()) throw EOSError::FromCode(ERROR_PATH_NOT_FOUND, "\r");
  fs::path current;
  // Builds the path part by part: for C:\a\b, `current` is C:, C:\, C:\a and C:\a\b. The first two
  // equal their own root path and are skipped.
  for (const fs::path& part : fs::absolute(folder).lexically_normal()) {
    if (part.empty()) continue;  // the trailing separator
    current /= part;
    if (current == current.root_path() || ::CreateDirectoryW(current.c_str(), nullptr)) continue;
    // Kept before GetFileAttributesW can overwrite it.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    // A folder that is there is enough, whatever the reason CreateDirectoryW gave; this also
    // covers one made by another process meanwhile.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    // If something other than a folder holds the name, that is reported in place of the original
    // error.
    throw EOSError::FromCode(static_cast<int>(attributes != INVALID_FILE_ATTRIBUTES ? ERROR_DIRECTORY : error),
                             "\r" + win32::Utf8(current.wstring()));
  }
}

}  // namespace olm::platform
