/*
 * Wraps a monotonic timer whose descriptor turns readable on expiry, so it can be waited on; Arm
 * starts it and TakeExpiry consumes the expiry without blocking.
 */
#include "platform/waitable_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

TWaitableTimer::TWaitableTimer() : FTimer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!FTimer.Valid()) throw EOSError::Last(" (timerfd_create)");
}

void TWaitableTimer::Arm(std::chrono::milliseconds after) {
  // The interval stays zero, so it fires once. 1500 ms becomes 1 s and 500000000 ns.
  itimerspec timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
  timer.it_value.tv_nsec = static_cast<long>(after.count() % 1000) * 1000000L;
  if (::timerfd_settime(posix::FdOf(FTimer), 0, &timer, nullptr) != 0) throw EOSError::Last(" (timerfd_settime)");
}

bool TWaitableTimer::TakeExpiry() {
  std::uint64_t count = 0;
  return ::read(posix::FdOf(FTimer), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace olm::platform
