/*
 * Keeps the loop's quit state, posted work and watch list, and handles errors that escape
 * callbacks. Post and Quit change their state under FLock and call Wake; Run iterates until it
 * sees the quit flag. RunPosted runs each queued item through RunGuarded, so one that throws does
 * not stop the next.
 */
#include "platform/main_loop.h"

#include <algorithm>
#include <cstdio>

#include "platform/exception.h"

namespace olm::platform {

namespace {

TLoopErrorHandler& LoopErrorHandler() {
  static TLoopErrorHandler handler;
  return handler;
}

}  // namespace

void RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    HandleLoopError(std::current_exception());
  }
}

void SetLoopErrorHandler(TLoopErrorHandler handler) { LoopErrorHandler() = std::move(handler); }

void HandleLoopError(std::exception_ptr error) {
  if (LoopErrorHandler()) {
    LoopErrorHandler()(error);
    return;
  }
  // Rethrown only to sort the error by its type; EAbort ends here silently.
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown error in the main loop\n");
  }
}

int TPollMainLoop::Run() {
  while (!QuitRequested()) Iterate(-1);
  std::lock_guard guard(FLock);
  FQuit = false;  // the loop can run again
  return FExitCode;
}

void TPollMainLoop::Quit(int code) {
  {
    std::lock_guard guard(FLock);
    FQuit = true;
    FExitCode = code;
    Wake();
  }
}

bool TPollMainLoop::QuitRequested() const {
  std::lock_guard guard(FLock);
  return FQuit;
}

void TPollMainLoop::ProcessEvents() { Iterate(0); }

void TPollMainLoop::WaitEvents(std::chrono::milliseconds maxWait) {
  // A negative wait becomes 0, so that -1 ms is not taken for the -1 that Run passes.
  Iterate(static_cast<int>(std::max<std::chrono::milliseconds::rep>(maxWait.count(), 0)));
}

void TPollMainLoop::Watch(TWaitable waitable, std::function<void()> onReady) {
  // A waitable has one watch at most: watching it again replaces the callback.
  Unwatch(waitable);
  FWatches.push_back({waitable, std::move(onReady)});
}

void TPollMainLoop::Unwatch(TWaitable waitable) {
  std::erase_if(FWatches, [waitable](const TWatch& w) { return w.Waitable == waitable; });
}

void TPollMainLoop::Post(std::function<void()> work) {
  {
    std::lock_guard guard(FLock);
    FPosted.push_back(std::move(work));
    Wake();
  }
}

void TPollMainLoop::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard guard(FLock);
    // Swapped out so that the items run without the lock: one that calls Post or Quit would
    // otherwise deadlock. What it posts waits for the next RunPosted.
    work.swap(FPosted);
  }
  for (auto& w : work) RunGuarded(w);
}

namespace {
IMainLoop*& Installed() {
  static IMainLoop* loop = nullptr;
  return loop;
}
}  // namespace

IMainLoop& MainLoop() {
  if (Installed()) return *Installed();
  static TPollMainLoop defaultLoop;
  return defaultLoop;
}
void InstallMainLoop(IMainLoop* loop) { Installed() = loop; }

}  // namespace olm::platform
