#pragma once
// Routes the signals that end a user's session (SIGTERM, SIGHUP) to the main loop:
// while a watcher lives, these signals no longer end the process; each arrival makes
// Fd() readable, and the main loop (a QSocketNotifier, or poll) then calls
// TakePending() and shuts down in order.

#include <vector>

namespace olm::platform {

class TSessionEndWatcher {
 public:
  // Installs the handlers. At most one watcher exists at a time (the handlers are
  // process-wide); a second raises olm::Exception. Create it on the main thread
  // before other threads start, or at least before they may receive the signals.
  TSessionEndWatcher();
  // Puts the previous handlers back. Destroy it on the thread that watches Fd(),
  // once the main loop has ended.
  ~TSessionEndWatcher();
  TSessionEndWatcher(const TSessionEndWatcher&) = delete;
  TSessionEndWatcher& operator=(const TSessionEndWatcher&) = delete;

  // Readable (non-blocking, close-on-exec) while signals are pending.
  int Fd() const { return FReadFd; }
  // The signals that arrived since the last call (each once, ascending), and makes
  // Fd() unreadable until the next one arrives. Call on the thread that watches Fd().
  std::vector<int> TakePending();

  // The signals that are watched.
  static const std::vector<int>& Signals();

 private:
  int FReadFd = -1;
};

// Whether a watched signal has arrived while the current watcher lives. It stays
// true until the watcher is destroyed (TakePending does not clear it), so that work
// on any thread -- a blocked transfer, a wait, a file loop -- can stop at once,
// before the main loop has read Fd(). Set by the signal handler; lock-free.
bool SessionEndSignalled();

}  // namespace olm::platform
