/*
 * Wraps a non-blocking monotonic timerfd that is armed for one expiry and polled by reading its
 * counter.
 */
#include "platform/timer_fd.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/exception.h"

namespace olm::platform {

TTimerFd::TTimerFd() : FFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!FFd.Valid()) throw EOSError::Last(" (timerfd_create)");
}

void TTimerFd::Arm(std::chrono::milliseconds after) {
  itimerspec timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
  // 1500 ms splits into 1 s and 500000000 ns; tv_nsec must stay below one second.
  timer.it_value.tv_nsec = static_cast<long>(after.count() % 1000) * 1000000L;
  if (::timerfd_settime(FFd.Get(), 0, &timer, nullptr) != 0) throw EOSError::Last(" (timerfd_settime)");
}

bool TTimerFd::TakeExpiry() {
  std::uint64_t count = 0;
  // Reading resets the counter; before expiry it fails with EAGAIN, giving false.
  return ::read(FFd.Get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace olm::platform
