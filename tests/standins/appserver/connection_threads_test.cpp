// The server's connection threads: as many at once as connections need, up to a
// limit, and the extra ones gone after a while without work.

#include "standins/appserver/connection_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "tests/support/poll.h"

namespace olm::appserver {
namespace {

using namespace std::chrono_literals;

// Jobs that each wait until `released`, counting how many run at once.
struct TBlockingJobs {
  std::atomic<int> Running{0};
  std::atomic<int> MostAtOnce{0};
  std::atomic<int> Done{0};
  std::atomic<bool> Released{false};

  std::function<void()> Job() {
    return [this] {
      const int now = ++Running;
      int most = MostAtOnce.load();
      while (now > most && !MostAtOnce.compare_exchange_weak(most, now)) {
      }
      olm::test::PollUntil([this] { return Released.load(); });
      --Running;
      ++Done;
    };
  }
};

// Connections that wait for their next request each hold a thread: more of them
// than the threads kept must not keep a further one waiting.
TEST(ConnectionThreads, RunsMoreJobsAtOnceThanItKeeps) {
  TConnectionThreads threads(2, 16);
  TBlockingJobs jobs;
  for (int i = 0; i < 6; ++i) threads.enqueue(jobs.Job());
  EXPECT_TRUE(olm::test::PollUntil([&] { return jobs.Running == 6; })) << jobs.Running;
  jobs.Released = true;
  threads.shutdown();
  EXPECT_EQ(jobs.Done, 6);
}

// At most `most` run at once; the others wait their turn and all run.
TEST(ConnectionThreads, RunsAtMostTheLimitAndQueuesTheRest) {
  TConnectionThreads threads(1, 3);
  TBlockingJobs jobs;
  for (int i = 0; i < 7; ++i) threads.enqueue(jobs.Job());
  EXPECT_TRUE(olm::test::PollUntil([&] { return jobs.Running == 3; }));
  jobs.Released = true;
  EXPECT_TRUE(olm::test::PollUntil([&] { return jobs.Done == 7; }));
  EXPECT_EQ(jobs.MostAtOnce, 3);
  threads.shutdown();
}

// The threads beyond those kept end once idle, and new work starts threads again.
TEST(ConnectionThreads, ExtraThreadsEndWhenIdle) {
  TConnectionThreads threads(2, 16, 20ms);
  TBlockingJobs jobs;
  for (int i = 0; i < 5; ++i) threads.enqueue(jobs.Job());
  EXPECT_TRUE(olm::test::PollUntil([&] { return jobs.Running == 5; }));
  EXPECT_EQ(threads.Threads(), 5u);
  jobs.Released = true;
  EXPECT_TRUE(olm::test::PollUntil([&] { return jobs.Done == 5 && threads.Threads() == 2; })) << threads.Threads();
  TBlockingJobs more;
  for (int i = 0; i < 4; ++i) threads.enqueue(more.Job());
  EXPECT_TRUE(olm::test::PollUntil([&] { return more.Running == 4; }));
  more.Released = true;
  threads.shutdown();
  EXPECT_EQ(more.Done, 4);
}

}  // namespace
}  // namespace olm::appserver
