#pragma once
// The main thread's event loop, as the core sees it: run until asked to quit, watch
// a waitable object (platform/file_handle.h), run queued work, process what is pending. The programs
// implement it over Qt's loop; TPollMainLoop is the plain implementation for runs
// and tests without Qt.
//
// Threads: Run, ProcessEvents, Watch and Unwatch on the main thread only; Post and
// Quit from any thread.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file_handle.h"

namespace olm::platform {

class IMainLoop {
 public:
  virtual ~IMainLoop() = default;
  // Runs until Quit; returns the code given to Quit.
  virtual int Run() = 0;
  virtual void Quit(int code = 0) = 0;
  virtual bool QuitRequested() const = 0;
  // Handles what is pending now (ready descriptors, queued work) without waiting.
  virtual void ProcessEvents() = 0;
  // Handles what is pending, first waiting up to `maxWait` for something to arrive
  // (a modal wait without a nested Run).
  virtual void WaitEvents(std::chrono::milliseconds maxWait) = 0;
  // Calls `onReady` on the main thread whenever `waitable` is ready (readable).
  virtual void Watch(TWaitable waitable, std::function<void()> onReady) = 0;
  virtual void Unwatch(TWaitable waitable) = 0;
  // Queues `work` to run on the main thread.
  virtual void Post(std::function<void()> work) = 0;
};

// The plain loop of the system: poll(2) on POSIX.
class TPollMainLoop : public IMainLoop {
 public:
  TPollMainLoop();
  ~TPollMainLoop() override;

  int Run() override;
  void Quit(int code = 0) override;
  bool QuitRequested() const override;
  void ProcessEvents() override;
  void WaitEvents(std::chrono::milliseconds maxWait) override;
  void Watch(TWaitable waitable, std::function<void()> onReady) override;
  void Unwatch(TWaitable waitable) override;
  void Post(std::function<void()> work) override;

 private:
  void Iterate(int timeoutMs);
  void Wake();
  void RunPosted();

  struct TWatch {
    TWaitable Waitable;
    std::function<void()> OnReady;
  };
  std::vector<TWatch> FWatches;
  mutable std::mutex FLock;  // guards FPosted, FQuit, FExitCode
  std::vector<std::function<void()>> FPosted;
  bool FQuit = false;
  int FExitCode = 0;
  TFileHandle FWakeRead;   // ready while posted work or a quit waits
  TFileHandle FWakeWrite;
};

// What the loop does with an error that escapes queued work or a watcher: the
// program's handler (an error dialog, a boot-log line). Without one, EAbort is
// ignored and other errors are written to standard error. The loop goes on either
// way, and work queued after the failed item still runs.
using TLoopErrorHandler = std::function<void(std::exception_ptr error)>;
void SetLoopErrorHandler(TLoopErrorHandler handler);
void HandleLoopError(std::exception_ptr error);
// Runs `work`, handing an error that escapes it to HandleLoopError; for loops.
void RunGuarded(const std::function<void()>& work);

// The loop the process runs on its main thread; a TPollMainLoop until a program
// installs its own.
IMainLoop& MainLoop();
// Installs `loop` (not owned) or, with nullptr, the default loop again.
void InstallMainLoop(IMainLoop* loop);

}  // namespace olm::platform
