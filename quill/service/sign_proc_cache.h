#pragma once
// The process-wide cache of the sign processor: made on the first signing request,
// shared by all request threads with its calls serialised, and released by an idle
// timer whose expiry runs on the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/main_loop.h"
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
  void Arm(std::chrono::milliseconds value);

  platform::IMainLoop& FLoop;
  std::chrono::milliseconds FPeriod;
  int FFd;
};

class TSignProcCache final : public IQuillCallBack {
 public:
  using TFactory = std::function<PCryptoSignProc(const TSignSettings& settings)>;
  // `factory` makes a processor (NewSignProc by default).
  explicit TSignProcCache(TFactory factory = {});
  // Empties the slot; a request that still holds the processor keeps it alive.
  ~TSignProcCache() override;

  // The timer restarted by each GetSignProc; set before requests arrive, cleared
  // before the timer goes. Not owned.
  void SetTimer(IIdleTimer* timer);

  // Creation runs under the cache's lock, so simultaneous first requests make one
  // processor; a failed creation leaves the cache empty and the timer untouched.
  PCryptoSignProc GetSignProc(const std::string& settings) override;
  // The timer's expiry (main thread): empties the slot and stops the timer, unless
  // a request restarted the countdown in the meantime.
  void OnIdleTimer();
  // Empties the slot now (process end).
  void Clear();
  bool IsFilled() const;

 private:
  TFactory FFactory;
  mutable std::mutex FLock;  // guards FCached and the timer's restart
  PCryptoSignProc FCached;
  IIdleTimer* FTimer = nullptr;
};

// "name=value" entries of a settings text split at ";" only; blanks stay.
TSignSettings SplitSignSettings(const std::string& settings);

}  // namespace olm
