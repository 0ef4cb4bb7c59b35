#pragma once
// The main loop over Qt's event loop: queued work runs as queued invocations on the
// main thread, watched descriptors through socket notifiers, modal waits through
// QEventLoop::processEvents with a timer that bounds the wait.
//
// Threads: create, Run, ProcessEvents, WaitEvents, Watch and Unwatch on the main
// thread (a QCoreApplication must exist); Post and Quit from any thread.

#include <QObject>
#include <atomic>
#include <map>

#include "platform/main_loop.h"

class QEventLoop;
class QSocketNotifier;

namespace olm::ui {

class TQtMainLoop : public platform::IMainLoop {
 public:
  TQtMainLoop();
  ~TQtMainLoop() override;
  TQtMainLoop(const TQtMainLoop&) = delete;
  TQtMainLoop& operator=(const TQtMainLoop&) = delete;

  int Run() override;
  void Quit(int code = 0) override;
  bool QuitRequested() const override { return FQuit.load(); }
  void ProcessEvents() override;
  void WaitEvents(std::chrono::milliseconds maxWait) override;
  void Watch(platform::TWaitable waitable, std::function<void()> onReadable) override;
  void Unwatch(platform::TWaitable waitable) override;
  void Post(std::function<void()> work) override;

 private:
  void ExitRunningLoop();

  QObject FContext;  // main-thread object that queued work and notifiers hang on
  std::map<std::intptr_t, QSocketNotifier*> FWatches;  // owned by FContext
  QEventLoop* FLoop = nullptr;               // the innermost Run, if any
  std::atomic<bool> FQuit{false};
  std::atomic<int> FExitCode{0};
};

}  // namespace olm::ui
