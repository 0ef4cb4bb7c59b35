/*
 * Sends real SIGTERM and SIGHUP to the test process and checks how TSessionEndWatcher turns them
 * into queued reasons. A signal makes the watcher's descriptor readable, TakePending drains the
 * reasons, and SessionEndSignalled reports the same event through a process-wide flag. The watcher
 * must exist before a signal is sent, since SIGTERM would otherwise end the process by default,
 * and it must be destroyed before another is built.
 */
#include "platform/session_end.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/exception.h"
#include "tests/platform/fixtures/fixtures.h"

namespace olm::platform {
namespace {

// Whether `waitable` (a descriptor on POSIX) becomes readable within `timeout`.
bool Readable(TWaitable waitable, std::chrono::milliseconds timeout) {
  pollfd entry{static_cast<int>(waitable.Native), POLLIN, 0};
  // Zero (timed out) and -1 (poll failed) both count as not readable; a timeout of 0 ms makes this
  // a check without waiting.
  return poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(SessionEnd, EachSignalReachesTheLoopInsteadOfEndingTheProcess) {
  const struct {
    int Signal;
    TSessionEndReason Reason;
  } cases[] = {{SIGTERM, TSessionEndReason::Terminate}, {SIGHUP, TSessionEndReason::Hangup}};
  for (const auto& [signo, reason] : cases) {
    SCOPED_TRACE(signo);
    TSessionEndWatcher watcher;
    EXPECT_FALSE(Readable(watcher.Waitable(), std::chrono::milliseconds(0)));
    raise(signo);
    ASSERT_TRUE(Readable(watcher.Waitable(), std::chrono::seconds(20)));
    EXPECT_EQ(watcher.TakePending(), std::vector<TSessionEndReason>{reason});
    EXPECT_FALSE(Readable(watcher.Waitable(), std::chrono::milliseconds(0)));
    EXPECT_TRUE(watcher.TakePending().empty());
  }
}

TEST(SessionEnd, SignalsFromAnotherProcessAreCollected) {
  TSessionEndWatcher watcher;
  const pid_t parent = getpid();
  const pid_t child = test::ForkChild([parent] {
    // SIGTERM is sent twice, yet the expected result holds Terminate once: all three signals are
    // sent before the first TakePending, and repeats must collapse.
    return kill(parent, SIGHUP) == 0 && kill(parent, SIGTERM) == 0 && kill(parent, SIGTERM) == 0 ? 0 : 1;
  });
  ASSERT_EQ(test::ReapChild(child), 0);
  std::vector<TSessionEndReason> received;
  ASSERT_TRUE(test::WaitUntil([&] {
    if (Readable(watcher.Waitable(), std::chrono::milliseconds(100))) {
      for (const TSessionEndReason reason : watcher.TakePending()) received.push_back(reason);
    }
    return received.size() >= 2;
  }));
  // The order of arrival is not promised, so sorting comes before the comparison; it needs Hangup
  // to order below Terminate.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<TSessionEndReason>{TSessionEndReason::Hangup, TSessionEndReason::Terminate}));
}

TEST(SessionEnd, TheSignalledFlagIsSeenFromAnyThreadAndStaysWhileTheWatcherLives) {
  {
    TSessionEndWatcher watcher;
    EXPECT_FALSE(SessionEndSignalled());
    // A worker that blocks in its own loop learns of the signal without the pipe.
    std::atomic<bool> seen{false};
    std::thread worker([&] { seen = test::WaitUntil([] { return SessionEndSignalled(); }); });
    kill(getpid(), SIGTERM);
    worker.join();
    EXPECT_TRUE(seen.load());
    ASSERT_TRUE(Readable(watcher.Waitable(), std::chrono::seconds(20)));
    EXPECT_EQ(watcher.TakePending(), std::vector<TSessionEndReason>{TSessionEndReason::Terminate});
    EXPECT_TRUE(SessionEndSignalled());  // taking the pending signals keeps it
  }
  EXPECT_FALSE(SessionEndSignalled());  // a later watcher starts afresh
  TSessionEndWatcher next;
  EXPECT_FALSE(SessionEndSignalled());
}

void TestHandler(int) {}

TEST(SessionEnd, OnlyOneWatcherAtATimeAndPreviousHandlersComeBack) {
  struct sigaction mine {};
  // SIGHUP gets a handler of its own while SIGTERM keeps the default, so the watcher's destructor
  // has two different dispositions to restore.
  mine.sa_handler = TestHandler;
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGHUP, &mine, &saved), 0);
  {
    TSessionEndWatcher watcher;
    EXPECT_THROW(TSessionEndWatcher(), Exception);
  }
  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &TestHandler);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGHUP, &saved, nullptr);
  TSessionEndWatcher again;  // a new one may follow
}

}  // namespace
}  // namespace olm::platform
