#include "platform/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

namespace {

// State shared with the handler: only lock-free atomics (async-signal-safe).
std::atomic<int> gWriteFd{-1};
std::array<std::atomic<bool>, 2> gPending{};
std::atomic<bool> gSignalled{false};  // sticky: see SessionEndSignalled
std::array<struct sigaction, 2> gPrevious{};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The signals that are watched, ascending; slot k is reason k.
constexpr std::array<int, 2> kSignals = {SIGHUP, SIGTERM};
static_assert(static_cast<int>(TSessionEndReason::Hangup) == 0 && static_cast<int>(TSessionEndReason::Terminate) == 1);

int SlotOf(int signo) { return signo == SIGHUP ? 0 : 1; }

void OnSignal(int signo) {
  const int savedErrno = errno;
  gSignalled.store(true);
  gPending[static_cast<size_t>(SlotOf(signo))].store(true);
  // A full pipe is fine: it is readable already, and the flag records the signal.
  const char byte = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t written = write(gWriteFd.load(), &byte, 1);
  errno = savedErrno;
}

}  // namespace

TSessionEndWatcher::TSessionEndWatcher() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw EOSError::Last("\rpipe");
  int expected = -1;
  if (!gWriteFd.compare_exchange_strong(expected, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    throw Exception("A session end watcher exists already");
  }
  FReady = TFileHandle(fds[0]);
  for (auto& pending : gPending) pending.store(false);
  gSignalled.store(false);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signo : kSignals) sigaction(signo, &action, &gPrevious[static_cast<size_t>(SlotOf(signo))]);
}

TSessionEndWatcher::~TSessionEndWatcher() {
  for (const int signo : kSignals) sigaction(signo, &gPrevious[static_cast<size_t>(SlotOf(signo))], nullptr);
  gSignalled.store(false);
  close(gWriteFd.exchange(-1));
}

// Drains first, then takes the flags: a signal in between leaves a byte behind (one
// spurious wake-up) rather than a flag without a byte (a lost signal).
std::vector<TSessionEndReason> TSessionEndWatcher::TakePending() {
  char buffer[64];
  while (read(posix::FdOf(FReady), buffer, sizeof buffer) > 0) {
  }
  std::vector<TSessionEndReason> reasons;
  for (const int signo : kSignals)
    if (gPending[static_cast<size_t>(SlotOf(signo))].exchange(false))
      reasons.push_back(static_cast<TSessionEndReason>(SlotOf(signo)));
  return reasons;
}

bool SessionEndSignalled() { return gSignalled.load(); }

}  // namespace olm::platform
