#pragma once
// The process-wide cache of sign processors, one per distinct settings text: made
// on the first signing request with those settings, shared by all request threads
// with its calls serialised, and released together by an idle timer whose expiry
// runs on the main thread. A request never gets a processor made from other
// settings, so no page can change the format another page's signatures come in.

#include <chrono>
#include <functional>
#include <memory>
#include <list>
#include <mutex>
#include <string>

#include "platform/main_loop.h"
#include "platform/waitable_timer.h"
#include "quill/service/quill_callback.h"

namespace olm {

// A restartable one-shot countdown. Restart and Stop from any thread; TakeExpiry on
// the thread that handles the expiry.
class IIdleTimer {
 public:
  virtual ~IIdleTimer() = default;
  virtual void Restart() = 0;
  virtual void Stop() = 0;
  // True when the countdown ran out since it was last (re)started, and clears that.
  virtual bool TakeExpiry() = 0;
};

// An idle timer over a timerfd watched by the main loop, which calls `onExpiry` on
// the main thread. Create and destroy it on the main thread.
class TLoopIdleTimer final : public IIdleTimer {
 public:
  TLoopIdleTimer(platform::IMainLoop& loop, std::chrono::milliseconds period, std::function<void()> onExpiry);
  ~TLoopIdleTimer() override;
  TLoopIdleTimer(const TLoopIdleTimer&) = delete;
  TLoopIdleTimer& operator=(const TLoopIdleTimer&) = delete;

  void Restart() override;
  void Stop() override;
  bool TakeExpiry() override;

 private:
  platform::IMainLoop& FLoop;
  std::chrono::milliseconds FPeriod;
  platform::TWaitableTimer FTimer;
};

class TSignProcCache final : public IQuillCallBack {
 public:
  using TFactory = std::function<PCryptoSignProc(const TSignSettings& settings)>;
  // At most this many processors are kept; a new settings text beyond it drops the
  // least recently used one (a request that still holds it finishes with it).
  static constexpr std::size_t kMaxEntries = 8;

  // `factory` makes a processor (NewSignProc by default).
  explicit TSignProcCache(TFactory factory = {});
  // Empties the cache; a request that still holds a processor keeps it alive.
  ~TSignProcCache() override;

  // The timer restarted by each GetSignProc; set before requests arrive, cleared
  // before the timer goes. Not owned.
  void SetTimer(IIdleTimer* timer);

  // Creation runs under the cache's lock, so simultaneous first requests with the
  // same settings make one processor; a failed creation leaves the cache as it was
  // and the timer untouched.
  PCryptoSignProc GetSignProc(const std::string& settings) override;
  // The timer's expiry (main thread): empties the cache and stops the timer, unless
  // a request restarted the countdown in the meantime.
  void OnIdleTimer();
  // Empties the cache now (process end).
  void Clear();
  bool IsFilled() const;
  std::size_t Count() const;

 private:
  struct TEntry {
    std::string Settings;
    PCryptoSignProc Proc;
  };
  // Takes all entries out (to be released outside the lock).
  std::list<TEntry> TakeAll();

  TFactory FFactory;
  mutable std::mutex FLock;  // guards FEntries and the timer's restart
  std::list<TEntry> FEntries;  // most recently used first
  IIdleTimer* FTimer = nullptr;
};

// "name=value" entries of a settings text split at ";" only; blanks stay.
TSignSettings SplitSignSettings(const std::string& settings);

}  // namespace olm
