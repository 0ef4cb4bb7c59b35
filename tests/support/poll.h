#pragma once
// The one way tests wait: poll a condition until it holds or a generous deadline
// passes, never a fixed sleep. Between polls a test either naps briefly (another
// thread or process does the work) or runs its own step, such as a pass of the
// main loop (the work is queued on this thread).

#include <chrono>
#include <thread>

namespace olm::test {

inline constexpr std::chrono::seconds kPollDeadline{30};

// Calls `between` until `done()` holds or `timeout` passes; returns done().
template <typename TDone, typename TBetween>
bool PollUntil(TDone done, std::chrono::milliseconds timeout, TBetween between) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    between();
  }
  return true;
}

// Naps a few milliseconds between polls.
template <typename TDone>
bool PollUntil(TDone done, std::chrono::milliseconds timeout = kPollDeadline) {
  return PollUntil(done, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace olm::test
