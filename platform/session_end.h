#pragma once
// Routes the end of the user's session to the main loop: while a watcher lives, the
// requests that end a session (SIGHUP and SIGTERM on POSIX; the end of the session
// and the console's close on Windows) no longer end the process; each arrival makes
// Waitable() ready, and the main loop then calls TakePending() and shuts down in
// order.

#include <vector>

#include "platform/file_handle.h"

namespace olm::platform {

// What ended the session, in the order TakePending reports them.
enum class TSessionEndReason {
  Hangup,     // the user's session or terminal went away (SIGHUP, WM_ENDSESSION)
  Terminate,  // the system asks the program to stop (SIGTERM, a console close)
};

class TSessionEndWatcher {
 public:
  // Installs the handlers. At most one watcher exists at a time (the handlers are
  // process-wide); a second raises olm::Exception. Create it on the main thread
  // before other threads start, or at least before they may receive the requests.
  TSessionEndWatcher();
  // Puts the previous handlers back. Destroy it on the thread that watches
  // Waitable(), once the main loop has ended.
  ~TSessionEndWatcher();
  TSessionEndWatcher(const TSessionEndWatcher&) = delete;
  TSessionEndWatcher& operator=(const TSessionEndWatcher&) = delete;

  // Ready (never blocking, not inherited) while requests are pending.
  TWaitable Waitable() const { return FReady.Waitable(); }
  // The reasons that arrived since the last call (each once, in the order of the
  // enumeration), and makes Waitable() unready until the next one arrives. Call on
  // the thread that watches Waitable().
  std::vector<TSessionEndReason> TakePending();

 private:
  TFileHandle FReady;
};

// Whether a session end has arrived while the current watcher lives. It stays true
// until the watcher is destroyed (TakePending does not clear it), so that work on
// any thread -- a blocked transfer, a wait, a file loop -- can stop at once, before
// the main loop has seen Waitable(). Set by the handler; lock-free.
bool SessionEndSignalled();

}  // namespace olm::platform
