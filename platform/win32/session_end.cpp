// The end of the session on Windows: the console's control events (close, log off,
// shut down) set an event that the main loop watches; the windows of the programs
// report WM_ENDSESSION the same way through their own code.

#include "platform/session_end.h"

#include <array>
#include <atomic>

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace {

std::atomic<HANDLE> gReady{nullptr};
std::array<std::atomic<bool>, 2> gPending{};
std::atomic<bool> gSignalled{false};  // sticky: see SessionEndSignalled

TSessionEndReason ReasonOf(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ? TSessionEndReason::Hangup
                                                                 : TSessionEndReason::Terminate;
}

BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT) return FALSE;  // an interrupt stays an interrupt
  gSignalled.store(true);
  gPending[static_cast<std::size_t>(ReasonOf(event))].store(true);
  ::SetEvent(gReady.load());
  return TRUE;
}

}  // namespace

TSessionEndWatcher::TSessionEndWatcher() {
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset
  if (ready == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\rCreateEventW");
  HANDLE expected = nullptr;
  if (!gReady.compare_exchange_strong(expected, ready)) {
    ::CloseHandle(ready);
    throw Exception("A session end watcher exists already");
  }
  FReady = TFileHandle(win32::NativeOf(ready));
  for (auto& pending : gPending) pending.store(false);
  gSignalled.store(false);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

TSessionEndWatcher::~TSessionEndWatcher() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  gSignalled.store(false);
  gReady.store(nullptr);
}

// Resets first, then takes the flags: an event in between leaves the object
// signalled (one spurious wake-up) rather than a flag without a signal.
std::vector<TSessionEndReason> TSessionEndWatcher::TakePending() {
  ::ResetEvent(win32::HandleOf(FReady.Native()));
  std::vector<TSessionEndReason> reasons;
  for (const TSessionEndReason reason : {TSessionEndReason::Hangup, TSessionEndReason::Terminate})
    if (gPending[static_cast<std::size_t>(reason)].exchange(false)) reasons.push_back(reason);
  return reasons;
}

bool SessionEndSignalled() { return gSignalled.load(); }

}  // namespace olm::platform
