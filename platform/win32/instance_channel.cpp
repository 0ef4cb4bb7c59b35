// The instance message on Windows, for now an auto-reset event of the session
// named after the instance: each Notify signals it, the running instance watches it.
// (Several notifications before the instance looks count as one.)

#include "platform/instance_channel.h"

#include "platform/exception.h"
#include "platform/named_mutex.h"
#include "platform/win32/wide.h"

namespace olm::platform {

std::string TInstanceChannel::SocketPath(std::string_view instanceName) {
  return "Local\\olm-instance-" + TNamedMutex::LockFileName(instanceName);
}

TInstanceChannel::TInstanceChannel(std::string_view instanceName) : FPath(SocketPath(instanceName)) {
  const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, win32::Wide(FPath).c_str());
  if (event == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + FPath);
  FSocket = TFileHandle(win32::NativeOf(event));
}

TInstanceChannel::~TInstanceChannel() = default;

int TInstanceChannel::TakeMessages() {
  return ::WaitForSingleObject(win32::HandleOf(FSocket.Native()), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

bool TInstanceChannel::Notify(std::string_view instanceName) {
  const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, win32::Wide(SocketPath(instanceName)).c_str());
  if (event == nullptr) return false;
  const bool set = ::SetEvent(event) != 0;
  ::CloseHandle(event);
  return set;
}

}  // namespace olm::platform
