#include "platform/main_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/exception.h"

namespace olm::platform {

namespace {

TLoopErrorHandler& LoopErrorHandler() {
  static TLoopErrorHandler handler;
  return handler;
}

void Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    HandleLoopError(std::current_exception());
  }
}

}  // namespace

void SetLoopErrorHandler(TLoopErrorHandler handler) { LoopErrorHandler() = std::move(handler); }

void HandleLoopError(std::exception_ptr error) {
  if (LoopErrorHandler()) {
    LoopErrorHandler()(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown error in the main loop\n");
  }
}

TPollMainLoop::TPollMainLoop() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSError::Last();
  FWakeRead = fds[0];
  FWakeWrite = fds[1];
}

TPollMainLoop::~TPollMainLoop() {
  // Under the lock: a detached worker may still be posting while the process ends.
  std::lock_guard guard(FLock);
  ::close(FWakeRead);
  ::close(FWakeWrite);
  FWakeRead = FWakeWrite = -1;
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
  Iterate(static_cast<int>(std::max<std::chrono::milliseconds::rep>(maxWait.count(), 0)));
}

void TPollMainLoop::Watch(int fd, std::function<void()> onReadable) {
  Unwatch(fd);
  FWatches.push_back({fd, std::move(onReadable)});
}

void TPollMainLoop::Unwatch(int fd) {
  std::erase_if(FWatches, [fd](const TWatch& w) { return w.Fd == fd; });
}

void TPollMainLoop::Post(std::function<void()> work) {
  {
    std::lock_guard guard(FLock);
    FPosted.push_back(std::move(work));
    Wake();
  }
}

// Called with FLock held, so the write is ordered before whoever takes the
// posted work and before the descriptors are closed.
void TPollMainLoop::Wake() {
  if (FWakeWrite < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(FWakeWrite, &byte, 1);  // full pipe: already awake
}

void TPollMainLoop::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard guard(FLock);
    work.swap(FPosted);
  }
  for (auto& w : work) Guarded(w);
}

void TPollMainLoop::Iterate(int timeoutMs) {
  std::vector<pollfd> fds;
  fds.push_back({FWakeRead, POLLIN, 0});
  for (const TWatch& w : FWatches) fds.push_back({w.Fd, POLLIN, 0});
  {
    std::lock_guard guard(FLock);
    if (!FPosted.empty() || FQuit) timeoutMs = 0;
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) throw EOSError::Last();
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    char buf[64];
    while (::read(FWakeRead, buf, sizeof buf) > 0) {
    }
  }
  // Copy the callbacks: a callback may watch or unwatch descriptors.
  std::vector<std::function<void()>> due;
  for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const auto it = std::find_if(FWatches.begin(), FWatches.end(),
                                 [&](const TWatch& w) { return w.Fd == fds[i].fd; });
    if (it != FWatches.end()) due.push_back(it->OnReadable);
  }
  for (auto& callback : due) Guarded(callback);
  RunPosted();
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
