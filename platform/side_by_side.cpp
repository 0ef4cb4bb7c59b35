#include "platform/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace olm::platform {

unsigned CoresToUse() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void SideBySide(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t k = next++; k < count; k = next++) work(k);
  };
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads && i < count; ++i) {
    try {
      helpers.emplace_back(take);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones there are do the rest
    }
  }
  take();
}

}  // namespace olm::platform
