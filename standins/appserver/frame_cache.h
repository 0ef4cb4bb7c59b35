#pragma once
// Compressed frames of the answers that every client asks for alike (the pieces
// of the reference files), kept so that a piece is compressed once and not once
// per client: compressing is most of the server's work in a full update.
//
// An answer is found by its text (a seeded 128-bit hash and its length), so a
// file that changes gives new answers and never an old frame. When the cache is
// full, an answer is kept only in place of ones idle for a while: clients read
// the pieces in the same order, and evicting the least recently used for each
// new one would leave a cache smaller than the reference without a single hit.
//
// Threads: any; one lock guards the table, compression runs outside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olm::appserver {

class TFrameCache {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  using TCompress = std::function<std::string(std::string_view)>;
  static constexpr std::chrono::seconds kDefaultIdle{600};

  // A capacity of 0 keeps nothing.
  explicit TFrameCache(std::size_t capacityBytes, std::chrono::seconds idle = kDefaultIdle,
                       TClock clock = std::chrono::steady_clock::now);

  // The frame of `text`: the kept one, else `compress(text)`, kept when it fits.
  std::shared_ptr<const std::string> FrameOf(std::string_view text, const TCompress& compress);

  std::size_t UsedBytes() const;

 private:
  struct TKey {
    std::uint64_t Low = 0, High = 0, Length = 0;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    std::size_t operator()(const TKey& key) const noexcept { return static_cast<std::size_t>(key.Low); }
  };
  struct TEntry {
    TKey Key;
    std::shared_ptr<const std::string> Frame;
    std::chrono::steady_clock::time_point LastUse;
  };
  using TEntries = std::list<TEntry>;  // most recently used first

  TKey KeyOf(std::string_view text) const;
  std::shared_ptr<const std::string> Find(const TKey& key);
  void Keep(const TKey& key, const std::shared_ptr<const std::string>& frame);
  static std::size_t CostOf(const std::string& frame);

  const std::size_t FCapacity;
  const std::chrono::seconds FIdle;
  const TClock FClock;
  const std::uint64_t FSeed;
  mutable std::mutex FLock;
  TEntries FEntries;
  std::unordered_map<TKey, TEntries::iterator, TKeyHash> FIndex;
  std::size_t FUsed = 0;
};

}  // namespace olm::appserver
