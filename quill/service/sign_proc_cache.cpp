/*
 * Keeps sign processors for reuse, keyed by the exact settings text with the latest used first,
 * and lets them all go after an idle period. Request threads fetch one through GetSignProc, which
 * restarts the countdown; the main loop reports the expiry to OnIdleTimer. FLock guards the list
 * and the timer pointer, while each processor has a lock of its own. Entries leaving the cache are
 * let go after FLock is released, and a request that still holds a processor keeps it alive.
 */
#include "quill/service/sign_proc_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/exception.h"

namespace olm {

namespace {

template <class TCall>
auto WithLock(std::mutex& lock, TCall call) {
  const std::lock_guard guard(lock);
  return call();
}

// The cached processor as the requests see it: every call under one lock, since a
// processor has none of its own and keeps one provider for all callers.
class TSerializedSignProc final : public ICryptoSignProc {
 public:
  explicit TSerializedSignProc(PCryptoSignProc inner) : FInner(std::move(inner)) {}

  std::int32_t get_Format() override { return WithLock(FLock, [&] { return FInner->get_Format(); }); }
  void set_Format(std::int32_t value) override { WithLock(FLock, [&] { FInner->set_Format(value); }); }
  std::int32_t get_Flags() override { return WithLock(FLock, [&] { return FInner->get_Flags(); }); }
  void set_Flags(std::int32_t value) override { WithLock(FLock, [&] { FInner->set_Flags(value); }); }
  std::string get_HashAlgId() override { return WithLock(FLock, [&] { return FInner->get_HashAlgId(); }); }
  void set_HashAlgId(const std::string& value) override { WithLock(FLock, [&] { FInner->set_HashAlgId(value); }); }
  std::string get_TimeStampServer() override { return WithLock(FLock, [&] { return FInner->get_TimeStampServer(); }); }
  void set_TimeStampServer(const std::string& value) override {
    WithLock(FLock, [&] { FInner->set_TimeStampServer(value); });
  }
  TBytes Sign(std::span<const std::uint8_t> data, const PCertificateInfo& certificate, bool hashData,
              TKeyConsent* consent) override {
    // Held for the whole signing: requests sharing this processor sign in turn, while those with
    // other settings use another lock.
    return WithLock(FLock, [&] { return FInner->Sign(data, certificate, hashData, consent); });
  }

 private:
  std::mutex FLock;
  PCryptoSignProc FInner;
};

}  // namespace

TSignSettings SplitSignSettings(const std::string& settings) {
  TSignSettings entries;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = settings.find(';', start);
    // Empty parts are kept: "a=1;" gives "a=1" and "". After a final ";" start equals the size,
    // which find and substr accept.
    entries.push_back(settings.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (entries.size() == 1 && entries[0].empty()) entries.clear();
  return entries;
}

TLoopIdleTimer::TLoopIdleTimer(platform::IMainLoop& loop, std::chrono::milliseconds period,
                               std::function<void()> onExpiry)
    : FLoop(loop), FPeriod(period) {
  FLoop.Watch(FTimer.Waitable(), std::move(onExpiry));
}

TLoopIdleTimer::~TLoopIdleTimer() { FLoop.Unwatch(FTimer.Waitable()); }

// Arming with 0 is how Stop disarms the timer, so a zero period becomes 1 ms.
void TLoopIdleTimer::Restart() { FTimer.Arm(FPeriod.count() > 0 ? FPeriod : std::chrono::milliseconds(1)); }

void TLoopIdleTimer::Stop() { FTimer.Arm(std::chrono::milliseconds(0)); }

bool TLoopIdleTimer::TakeExpiry() { return FTimer.TakeExpiry(); }

TSignProcCache::TSignProcCache(TFactory factory) : FFactory(std::move(factory)) {
  if (!FFactory) FFactory = [](const TSignSettings& settings) { return NewSignProc(&settings); };
}

TSignProcCache::~TSignProcCache() { Clear(); }

// The timer is not owned: its owner passes null before destroying it, as TdmQuill does.
void TSignProcCache::SetTimer(IIdleTimer* timer) {
  const std::lock_guard guard(FLock);
  FTimer = timer;
}

PCryptoSignProc TSignProcCache::GetSignProc(const std::string& settings) {
  std::list<TEntry> dropped;  // released after the lock: the last reference unloads the library
  const std::lock_guard guard(FLock);
  auto found = std::find_if(FEntries.begin(), FEntries.end(),
                            [&](const TEntry& entry) { return entry.Settings == settings; });
  if (found != FEntries.end()) {
    // Moves the node to the front without copying it, which keeps the least recently used entry
    // last.
    FEntries.splice(FEntries.begin(), FEntries, found);
  } else {
    // Made under the lock, so two requests with the same new settings cannot both make one; if the
    // factory throws, nothing has been evicted yet.
    PCryptoSignProc made = std::make_shared<TSerializedSignProc>(FFactory(SplitSignSettings(settings)));
    if (FEntries.size() >= kMaxEntries) dropped.splice(dropped.end(), FEntries, std::prev(FEntries.end()));
    FEntries.push_front({settings, std::move(made)});
  }
  if (FTimer) FTimer->Restart();
  return FEntries.front().Proc;
}

// The caller holds FLock. The swap destroys no entry; that is left to the caller, once the lock is
// gone.
std::list<TSignProcCache::TEntry> TSignProcCache::TakeAll() {
  std::list<TEntry> taken;
  taken.swap(FEntries);
  return taken;
}

void TSignProcCache::OnIdleTimer() {
  std::list<TEntry> released;
  {
    const std::lock_guard guard(FLock);
    // Asked under the lock: a request may have restarted the countdown after the loop woke, and
    // with no expiry left to take the entries stay.
    if (!FTimer || !FTimer->TakeExpiry()) return;
    released = TakeAll();
    FTimer->Stop();
  }
  // The last reference unloads the adapter library: outside the lock.
  released.clear();
}

void TSignProcCache::Clear() {
  std::list<TEntry> released;
  {
    const std::lock_guard guard(FLock);
    released = TakeAll();
  }
}

bool TSignProcCache::IsFilled() const { return Count() > 0; }

std::size_t TSignProcCache::Count() const {
  // IsFilled locks through here as well, so neither may be called with FLock held.
  const std::lock_guard guard(FLock);
  return FEntries.size();
}

}  // namespace olm
