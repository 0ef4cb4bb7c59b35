// The timer on Windows: a manual-reset waitable timer, signalled once expired.

#include "platform/waitable_timer.h"

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

TWaitableTimer::TWaitableTimer() {
  const HANDLE timer = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (timer == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()), " (CreateWaitableTimerW)");
  FTimer = TFileHandle(win32::NativeOf(timer));
}

void TWaitableTimer::Arm(std::chrono::milliseconds after) {
  const HANDLE timer = win32::HandleOf(FTimer.Native());
  if (after.count() <= 0) {
    ::CancelWaitableTimer(timer);
    // A cancelled timer keeps its state: make it unsignalled by arming it far away.
    LARGE_INTEGER never{};
    never.QuadPart = -0x7FFFFFFFFFFFFFFFLL;
    ::SetWaitableTimer(timer, &never, 0, nullptr, nullptr, FALSE);
    ::CancelWaitableTimer(timer);
    return;
  }
  LARGE_INTEGER due{};
  due.QuadPart = -after.count() * 10'000;  // relative, in 100 ns
  if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
    throw EOSError::FromCode(static_cast<int>(::GetLastError()), " (SetWaitableTimer)");
}

bool TWaitableTimer::TakeExpiry() {
  const HANDLE timer = win32::HandleOf(FTimer.Native());
  if (::WaitForSingleObject(timer, 0) != WAIT_OBJECT_0) return false;
  Arm(std::chrono::milliseconds(0));
  return true;
}

}  // namespace olm::platform
