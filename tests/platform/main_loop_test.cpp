/*
 * Checks the poll-based main loop and the channel through which one program instance signals
 * another. Work and descriptor callbacks run inside Run or ProcessEvents, and Run goes on until
 * one of them calls Quit. The channel tests send notifications by name and expect them to arrive
 * only while a channel of that name exists.
 */
#include "platform/main_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_channel.h"

namespace olm::platform {
namespace {

TEST(PollMainLoop, RunsPostedWorkFromOtherThreadsAndQuitsWithCode) {
  TPollMainLoop loop;
  std::vector<int> order;
  // The worker may post before or after Run starts, and both must work.
  std::thread worker([&] {
    loop.Post([&] { order.push_back(1); });
    loop.Post([&] {
      order.push_back(2);
      loop.Quit(5);
    });
  });
  // The vector needs no lock, because the posted work runs here and not on the worker.
  EXPECT_EQ(loop.Run(), 5);
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(loop.QuitRequested());  // the loop can run again
}

TEST(PollMainLoop, ErrorOfQueuedWorkGoesToTheHandlerAndTheRestStillRuns) {
  TPollMainLoop loop;
  std::vector<std::string> seen;
  // The handler is set apart from any loop and refers to a local vector, so it is removed again
  // before the test ends.
  SetLoopErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen.push_back(e.what());
    }
  });
  bool laterRan = false;
  loop.Post([] { throw std::runtime_error("boom"); });
  loop.Post([&] { laterRan = true; });
  // Runs what is queued and returns, so no Quit is needed.
  loop.ProcessEvents();
  SetLoopErrorHandler(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"boom"}));
  EXPECT_TRUE(laterRan);
}

TEST(PollMainLoop, CallsWatcherWhenDescriptorIsReadable) {
  TPollMainLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  loop.Watch(TWaitable{fds[0]}, [&] {
    char c;
    // Takes the byte out of the pipe, which would otherwise stay readable.
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
    // A watcher may remove itself while it is being called.
    loop.Unwatch(TWaitable{fds[0]});
    loop.Quit();
  });
  loop.ProcessEvents();  // nothing pending: returns at once
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop.Run();
  EXPECT_EQ(calls, 1);
  close(fds[0]);
  close(fds[1]);
}

TEST(InstanceChannel, DeliversMessagesOnlyWhileListening) {
  // The slash and backslash show that a channel name need not be a valid file name.
  const std::string name = "TIV Soft Mutex: ClientUpdater_chan/\\x";
  EXPECT_FALSE(TInstanceChannel::Notify(name));
  {
    TInstanceChannel channel(name);
    EXPECT_EQ(channel.TakeMessages(), 0);
    EXPECT_TRUE(TInstanceChannel::Notify(name));
    EXPECT_TRUE(TInstanceChannel::Notify(name));
    // Waits up to 10 seconds for the channel's descriptor, which is how a loop would learn of
    // messages.
    pollfd p{static_cast<int>(channel.Waitable().Native), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // Both notifications are counted by one call, although poll reported readiness once.
    EXPECT_EQ(channel.TakeMessages(), 2);
  }
  EXPECT_FALSE(TInstanceChannel::Notify(name));
}

TEST(InstanceChannel, ReplacesSocketLeftByDeadInstance) {
  const std::string name = "stale-instance";
  const pid_t pid = fork();
  if (pid == 0) {
    TInstanceChannel crashed(name);
    _exit(0);  // dies without removing its socket
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The socket file must still be there, or the next lines would only test a fresh name.
  ASSERT_EQ(access(TInstanceChannel::SocketPath(name).c_str(), F_OK), 0);
  // A leftover file without a listener counts as nobody there.
  EXPECT_FALSE(TInstanceChannel::Notify(name));
  TInstanceChannel channel(name);
  EXPECT_TRUE(TInstanceChannel::Notify(name));
}

}  // namespace
}  // namespace olm::platform
