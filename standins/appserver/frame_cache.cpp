#include "standins/appserver/frame_cache.h"

#include <random>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace olm::appserver {

namespace {

// A seed of the process's own: nobody outside can make two answers meet on a key.
std::uint64_t RandomSeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Bookkeeping of an entry besides its frame: list node, index slot, the string.
constexpr std::size_t kEntryOverhead = 128;

}  // namespace

TFrameCache::TFrameCache(std::size_t capacityBytes, std::chrono::seconds idle, TClock clock)
    : FCapacity(capacityBytes), FIdle(idle), FClock(std::move(clock)), FSeed(RandomSeed()) {}

std::shared_ptr<const std::string> TFrameCache::FrameOf(std::string_view text, const TCompress& compress) {
  if (FCapacity == 0) return std::make_shared<const std::string>(compress(text));
  const TKey key = KeyOf(text);
  if (std::shared_ptr<const std::string> kept = Find(key)) return kept;
  auto frame = std::make_shared<const std::string>(compress(text));
  Keep(key, frame);
  return frame;
}

std::size_t TFrameCache::UsedBytes() const {
  std::lock_guard lock(FLock);
  return FUsed;
}

TFrameCache::TKey TFrameCache::KeyOf(std::string_view text) const {
  const XXH128_hash_t hash = XXH3_128bits_withSeed(text.data(), text.size(), FSeed);
  return {hash.low64, hash.high64, text.size()};
}

std::shared_ptr<const std::string> TFrameCache::Find(const TKey& key) {
  std::lock_guard lock(FLock);
  const auto found = FIndex.find(key);
  if (found == FIndex.end()) return nullptr;
  found->second->LastUse = FClock();
  FEntries.splice(FEntries.begin(), FEntries, found->second);
  return found->second->Frame;
}

void TFrameCache::Keep(const TKey& key, const std::shared_ptr<const std::string>& frame) {
  const std::size_t cost = CostOf(*frame);
  if (cost > FCapacity) return;
  std::lock_guard lock(FLock);
  if (FIndex.contains(key)) return;  // another thread compressed the same answer meanwhile
  const auto now = FClock();
  while (FUsed + cost > FCapacity) {
    const TEntry& oldest = FEntries.back();
    if (now - oldest.LastUse < FIdle) return;  // everything kept is still in use
    FUsed -= CostOf(*oldest.Frame);
    FIndex.erase(oldest.Key);
    FEntries.pop_back();
  }
  FEntries.push_front({key, frame, now});
  FIndex.emplace(key, FEntries.begin());
  FUsed += cost;
}

std::size_t TFrameCache::CostOf(const std::string& frame) { return frame.size() + kEntryOverhead; }

}  // namespace olm::appserver
