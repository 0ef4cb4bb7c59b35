/*
 * Exercises the Qt main loop that the tests of this program share: posted work, quit codes,
 * descriptor watches, error routing and bounded waits. Since that loop outlives a single test,
 * whatever a test installs in it has to be taken out again, by the test body or by the fixture's
 * TearDown.
 */
#include "updater/ui/qt/qt_main_loop.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>
#include <thread>

#include "platform/exception.h"
#include "tests/updater/ui/qt/qt_test_support.h"

namespace olm::ui {
namespace {

class QtMainLoop : public test::TQtTest {
 protected:
  void TearDown() override {
    // A handler set by a test captures that test's locals, so it must not stay installed for the
    // next one.
    platform::SetLoopErrorHandler(nullptr);
    test::TQtTest::TearDown();
  }
  TQtMainLoop& Loop() { return test::QtRuntime().Loop(); }
};

TEST_F(QtMainLoop, WorkPostedFromAnotherThreadRunsOnTheMainThreadAndQuitEndsRun) {
  QThread* mainThread = QThread::currentThread();
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    Loop().Post([&] {
      ranOn = QThread::currentThread();
      Loop().Quit(7);
    });
  });
  EXPECT_EQ(Loop().Run(), 7);
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_FALSE(Loop().QuitRequested());  // the loop can run again
}

TEST_F(QtMainLoop, QuitBeforeRunReturnsAtOnce) {
  Loop().Quit(3);
  EXPECT_TRUE(Loop().QuitRequested());
  EXPECT_EQ(Loop().Run(), 3);
}

TEST_F(QtMainLoop, WatchedDescriptorCallsBackUntilUnwatchedFromItsOwnCallback) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  Loop().Watch(platform::TWaitable{fds[0]}, [&] {
    char byte;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    if (++calls == 2) {
      Loop().Unwatch(platform::TWaitable{fds[0]});
      Loop().Quit(0);
    }
  });
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  Loop().Run();
  EXPECT_EQ(calls, 2);
  // The byte is left unread, so a watch still in place would call back in ProcessEvents and raise
  // the count to 3.
  ASSERT_EQ(::write(fds[1], "c", 1), 1);  // no longer watched
  Loop().ProcessEvents();
  EXPECT_EQ(calls, 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(QtMainLoop, ErrorsOfQueuedWorkGoToTheHandlerAndLaterWorkStillRuns) {
  std::vector<std::string> errors;
  platform::SetLoopErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  });
  bool laterRan = false;
  Loop().Post([] { throw std::runtime_error("boom"); });
  // Posted behind the throwing work, so once this one has run, the error has already reached the
  // handler.
  Loop().Post([&] { laterRan = true; });
  ASSERT_TRUE(test::WaitFor([&] { return laterRan; }));
  EXPECT_EQ(errors, std::vector<std::string>{"boom"});
}

TEST_F(QtMainLoop, WaitEventsReturnsWhenWorkArrivesOrTheBoundPasses) {
  bool ran = false;
  std::thread worker([&] { Loop().Post([&] { ran = true; }); });
  // Joining first means the work is already queued when the wait starts.
  worker.join();
  while (!ran) Loop().WaitEvents(std::chrono::milliseconds(10000));  // returns on the work
  EXPECT_TRUE(ran);
  Loop().WaitEvents(std::chrono::milliseconds(1));  // nothing pending: returns on its bound
}

}  // namespace
}  // namespace olm::ui
