// The plain main loop on Windows: WaitForMultipleObjects on a wake-up event and
// the watched objects (each ready once signalled).

#include "platform/main_loop.h"

#include <algorithm>

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

TPollMainLoop::TPollMainLoop() {
  const HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset
  if (wake == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()));
  FWakeRead = TFileHandle(win32::NativeOf(wake));
}

TPollMainLoop::~TPollMainLoop() {
  // Under the lock: a detached worker may still be posting while the process ends.
  std::lock_guard guard(FLock);
  FWakeRead = TFileHandle();
}

// Called with FLock held, so the signal is ordered before whoever takes the posted work.
void TPollMainLoop::Wake() {
  if (FWakeRead.Valid()) ::SetEvent(win32::HandleOf(FWakeRead.Native()));
}

void TPollMainLoop::Iterate(int timeoutMs) {
  std::vector<HANDLE> handles{win32::HandleOf(FWakeRead.Native())};
  for (const TWatch& w : FWatches) handles.push_back(win32::HandleOf(w.Waitable.Native));
  handles.resize(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
  {
    std::lock_guard guard(FLock);
    if (!FPosted.empty() || FQuit) timeoutMs = 0;
  }
  const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (result == WAIT_FAILED) throw EOSError::FromCode(static_cast<int>(::GetLastError()));
  // Each object that is signalled now, the first one reported among them.
  std::vector<std::function<void()>> due;
  for (std::size_t i = 1; result != WAIT_TIMEOUT && i < handles.size(); ++i) {
    if (::WaitForSingleObject(handles[i], 0) != WAIT_OBJECT_0) continue;
    const auto it = std::find_if(FWatches.begin(), FWatches.end(), [&](const TWatch& w) {
      return win32::HandleOf(w.Waitable.Native) == handles[i];
    });
    if (it != FWatches.end()) due.push_back(it->OnReady);
  }
  for (auto& callback : due) RunGuarded(callback);
  RunPosted();
}

}  // namespace olm::platform
