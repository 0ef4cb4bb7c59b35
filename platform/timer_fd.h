#pragma once
// A one-shot timer as a file descriptor that a main loop can watch: readable once
// it has expired.
//
// Threads: one owner; Arm and TakeExpiry may run on different threads only when
// the owner orders them.

#include <chrono>

#include "platform/unique_fd.h"

namespace olm::platform {

class TTimerFd {
 public:
  // Raises EOSError when the system has no timer left.
  TTimerFd();

  int Fd() const { return FFd.Get(); }
  // Expires once `after` from now; zero disarms. Also clears an expiry not yet
  // taken. Raises EOSError.
  void Arm(std::chrono::milliseconds after);
  // Whether it has expired since it was last armed or taken; never blocks.
  bool TakeExpiry();

 private:
  TUniqueFd FFd;
};

}  // namespace olm::platform
