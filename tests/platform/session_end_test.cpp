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

// Whether `fd` becomes readable within `timeout`.
bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(SessionEnd, EachSignalReachesTheLoopInsteadOfEndingTheProcess) {
  for (const int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    TSessionEndWatcher watcher;
    EXPECT_FALSE(Readable(watcher.Fd(), std::chrono::milliseconds(0)));
    raise(signo);
    ASSERT_TRUE(Readable(watcher.Fd(), std::chrono::seconds(20)));
    EXPECT_EQ(watcher.TakePending(), std::vector<int>{signo});
    EXPECT_FALSE(Readable(watcher.Fd(), std::chrono::milliseconds(0)));
    EXPECT_TRUE(watcher.TakePending().empty());
  }
}

TEST(SessionEnd, SignalsFromAnotherProcessAreCollected) {
  TSessionEndWatcher watcher;
  const pid_t parent = getpid();
  const pid_t child = test::ForkChild([parent] {
    return kill(parent, SIGHUP) == 0 && kill(parent, SIGTERM) == 0 && kill(parent, SIGTERM) == 0 ? 0 : 1;
  });
  ASSERT_EQ(test::ReapChild(child), 0);
  std::vector<int> received;
  ASSERT_TRUE(test::WaitUntil([&] {
    if (Readable(watcher.Fd(), std::chrono::milliseconds(100))) {
      for (const int signo : watcher.TakePending()) received.push_back(signo);
    }
    return received.size() >= 2;
  }));
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM}));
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
    ASSERT_TRUE(Readable(watcher.Fd(), std::chrono::seconds(20)));
    EXPECT_EQ(watcher.TakePending(), std::vector<int>{SIGTERM});
    EXPECT_TRUE(SessionEndSignalled());  // taking the pending signals keeps it
  }
  EXPECT_FALSE(SessionEndSignalled());  // a later watcher starts afresh
  TSessionEndWatcher next;
  EXPECT_FALSE(SessionEndSignalled());
}

void TestHandler(int) {}

TEST(SessionEnd, OnlyOneWatcherAtATimeAndPreviousHandlersComeBack) {
  struct sigaction mine {};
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
