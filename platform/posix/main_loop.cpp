#include "platform/main_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

TPollMainLoop::TPollMainLoop() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSError::Last();
  FWakeRead = TFileHandle(fds[0]);
  FWakeWrite = TFileHandle(fds[1]);
}

TPollMainLoop::~TPollMainLoop() {
  // Under the lock: a detached worker may still be posting while the process ends.
  std::lock_guard guard(FLock);
  FWakeRead = TFileHandle();
  FWakeWrite = TFileHandle();
}

// Called with FLock held, so the write is ordered before whoever takes the
// posted work and before the descriptors are closed.
void TPollMainLoop::Wake() {
  if (!FWakeWrite.Valid()) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(posix::FdOf(FWakeWrite), &byte, 1);  // full pipe: already awake
}

void TPollMainLoop::Iterate(int timeoutMs) {
  std::vector<pollfd> fds;
  fds.push_back({posix::FdOf(FWakeRead), POLLIN, 0});
  for (const TWatch& w : FWatches) fds.push_back({posix::FdOf(w.Waitable), POLLIN, 0});
  {
    std::lock_guard guard(FLock);
    if (!FPosted.empty() || FQuit) timeoutMs = 0;
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready < 0 && errno != EINTR) throw EOSError::Last();
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    char buf[64];
    while (::read(posix::FdOf(FWakeRead), buf, sizeof buf) > 0) {
    }
  }
  // Copy the callbacks: a callback may watch or unwatch descriptors.
  std::vector<std::function<void()>> due;
  for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const auto it = std::find_if(FWatches.begin(), FWatches.end(),
                                 [&](const TWatch& w) { return posix::FdOf(w.Waitable) == fds[i].fd; });
    if (it != FWatches.end()) due.push_back(it->OnReady);
  }
  for (auto& callback : due) RunGuarded(callback);
  RunPosted();
}

}  // namespace olm::platform
