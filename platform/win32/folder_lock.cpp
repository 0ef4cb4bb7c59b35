// The folder lock on Windows: the folder opened without sharing, which every other
// open of it (by any process of any user) is refused while the handle lives.

#include "platform/folder_lock.h"

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

std::optional<TFolderLock> TFolderLock::TryLock(const std::filesystem::path& folder) {
  const HANDLE opened = ::CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE) return TFolderLock(TFileHandle(win32::NativeOf(opened)));
  if (::GetLastError() == ERROR_SHARING_VIOLATION) return std::nullopt;
  throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + win32::Utf8(folder.wstring()));
}

}  // namespace olm::platform
