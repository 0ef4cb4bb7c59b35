#pragma once
// A one-shot timer that a main loop can watch: its waitable turns ready once the
// timer has expired (a timerfd on Linux, a waitable timer on Windows).
//
// Threads: one owner; Arm and TakeExpiry may run on different threads only when
// the owner orders them.

#include <chrono>

#include "platform/file_handle.h"

namespace olm::platform {

class TWaitableTimer {
 public:
  // Raises EOSError when the system has no timer left.
  TWaitableTimer();

  TWaitable Waitable() const { return FTimer.Waitable(); }
  // Expires once `after` from now; zero disarms. Also clears an expiry not yet
  // taken. Raises EOSError.
  void Arm(std::chrono::milliseconds after);
  // Whether it has expired since it was last armed or taken; never blocks.
  bool TakeExpiry();

 private:
  TFileHandle FTimer;
};

}  // namespace olm::platform
