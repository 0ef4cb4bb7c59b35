// The main loop over the Win32 message loop: work queued from other threads, a
// watched kernel object, the end of Run from another thread.

#include "updater/ui/win32/win32_main_loop.h"

#include <atomic>
#include <thread>

#include "tests/updater/ui/win32/win32_test_support.h"

namespace olm::ui::win32 {
namespace {

class Win32MainLoopTest : public test::TWin32Test {};

TEST_F(Win32MainLoopTest, WorkQueuedFromAnotherThreadRunsOnTheMainThreadInOrder) {
  TWin32MainLoop& loop = test::Win32Runtime().Loop();
  const DWORD mainThread = GetCurrentThreadId();
  // No lock guards these two: the worker only queues the work, and the queued functions that touch
  // them run on the main thread.
  std::vector<int> order;
  bool onMain = true;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      loop.Post([&, i] {
        order.push_back(i);
        onMain = onMain && GetCurrentThreadId() == mainThread;
      });
  });
  // While the main thread waits here it runs no loop, so all three pieces of work are still queued
  // when the worker ends. WaitFor then has to bring them out in the order 0, 1, 2.
  worker.join();
  EXPECT_TRUE(test::WaitFor([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
}

TEST_F(Win32MainLoopTest, AWatchedEventCallsBackUntilUnwatched) {
  TWin32MainLoop& loop = test::Win32Runtime().Loop();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: once per signal
  const platform::TWaitable waitable{reinterpret_cast<std::intptr_t>(event)};
  int calls = 0;
  loop.Watch(waitable, [&] { ++calls; });
  std::thread signaller([event] { SetEvent(event); });
  signaller.join();
  EXPECT_TRUE(test::WaitFor([&] { return calls == 1; }));
  // Must come before CloseHandle, or the loop would go on waiting on a closed handle. The event is
  // then signalled once more, and the count staying at 1 shows that the callback is gone.
  loop.Unwatch(waitable);
  SetEvent(event);
  loop.ProcessEvents();
  EXPECT_EQ(calls, 1);
  CloseHandle(event);
}

TEST_F(Win32MainLoopTest, QuitFromAnotherThreadEndsRunWithItsCode) {
  TWin32MainLoop& loop = test::Win32Runtime().Loop();
  std::atomic<bool> running{false};
  // This work runs only once the loop is going, so the flag makes the other thread call Quit
  // during Run and not before it.
  loop.Post([&] { running = true; });
  std::thread quitter([&] {
    while (!running.load()) std::this_thread::yield();
    loop.Quit(5);
  });
  EXPECT_EQ(loop.Run(), 5);
  quitter.join();
  // Run uses up the request as it ends. The loop is shared by the whole test program, and a
  // request left over would end the next Run at once.
  EXPECT_FALSE(loop.QuitRequested());
}

TEST_F(Win32MainLoopTest, AnErrorOfQueuedWorkGoesToTheHandlerAndTheLoopGoesOn) {
  TWin32MainLoop& loop = test::Win32Runtime().Loop();
  std::string seen;
  // The handler gets an exception_ptr, so it must rethrow to reach the message. It refers to a
  // local variable and is therefore removed at the end of the test.
  platform::SetLoopErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen = e.what();
    }
  });
  bool after = false;
  loop.Post([] { throw std::runtime_error("broken"); });
  // Queued behind the failing work: that this one still runs shows that the exception did not stop
  // the loop or drop the rest of the queue.
  loop.Post([&] { after = true; });
  EXPECT_TRUE(test::WaitFor([&] { return after; }));
  EXPECT_EQ(seen, "broken");
  platform::SetLoopErrorHandler(nullptr);
}

}  // namespace
}  // namespace olm::ui::win32
