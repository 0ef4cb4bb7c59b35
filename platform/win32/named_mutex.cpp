// Named mutexes are the system's own mutex objects (CreateMutexW): "already
// exists" is the system's answer, and the mutex ends with its last handle.

#include "platform/named_mutex.h"

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

TNamedMutex TNamedMutex::CreateAndOwn(std::string_view name) {
  // Created owned; when it existed already the handle opens the other holder's
  // mutex without owning it, and is given up at once.
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, win32::Wide(name).c_str());
  if (mutex == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + std::string(name));
  TFileHandle held(win32::NativeOf(mutex));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return TNamedMutex(std::string(name), {}, TFileHandle());
  return TNamedMutex(std::string(name), {}, std::move(held));
}

bool TNamedMutex::Exists(std::string_view name) {
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, win32::Wide(name).c_str());
  if (mutex == nullptr) return false;
  ::CloseHandle(mutex);
  return true;
}

void TNamedMutex::Release() noexcept {
  if (!FHeld.Valid()) return;
  ::ReleaseMutex(win32::HandleOf(FHeld.Native()));
  FHeld = TFileHandle();
}

}  // namespace olm::platform
