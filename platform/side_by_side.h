#pragma once
// Work spread over the machine's cores: the caller's thread and helpers started
// for the one call.

#include <cstddef>
#include <functional>

namespace olm::platform {

// Threads worth having for side-by-side work on files: one per core, at most four
// (more gain nothing against memory and file system speed).
unsigned CoresToUse();

// Calls work(k) for every k below `count`, each on the first of `threads` threads
// (the caller's among them) to be free. A thread that cannot be started leaves its
// share to the others. `work` must not throw.
void SideBySide(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace olm::platform
