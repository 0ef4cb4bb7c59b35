/*
 * Closes and copies an owned Windows handle; FNative becomes kInvalid once the handle is closed,
 * so a repeated Reset does nothing.
 */
#include "platform/file_handle.h"

#include "platform/win32/wide.h"

namespace olm::platform {

void TFileHandle::Reset() noexcept {
  if (Valid()) ::CloseHandle(win32::HandleOf(FNative));
  FNative = kInvalid;
}

std::error_code TFileHandle::Close() {
  // Ownership ends before the call, so a failed close is reported but not tried again.
  const HANDLE handle = win32::HandleOf(Release());
  return ::CloseHandle(handle) ? std::error_code() : win32::LastError();
}

TFileHandle TFileHandle::Duplicate() const {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  // Not inheritable: a program we start never holds our files.
  if (!Valid() || !::DuplicateHandle(process, win32::HandleOf(FNative), process, &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
    return {};
  return TFileHandle(win32::NativeOf(copy));
}

}  // namespace olm::platform
