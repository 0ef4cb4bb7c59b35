#pragma once
// The client folder belongs to one updater at a time, across sessions and users:
// a lock on the folder itself, held for the whole run. Under it, before anything
// else, an update that a crash, a kill or a power loss interrupted is recovered
// (finished where its commit had begun, rolled back otherwise).
//
// Main thread only.

#include <filesystem>
#include <memory>

#include "platform/folder_lock.h"

namespace olm {

class IFileOps;

class TClientFolderGuard {
 public:
  // Locks `folder` and recovers an interrupted update there. Nothing when another
  // updater holds the folder. Raises ENError when the folder cannot be opened, or
  // when an interrupted update can neither be understood nor undone (the folder is
  // then left as it is, with its journal, and the reason is in the boot log).
  // The recovery changes files through `ops`.
  static std::unique_ptr<TClientFolderGuard> Take(const std::filesystem::path& folder,
                                                  IFileOps& ops);

 private:
  explicit TClientFolderGuard(platform::TFolderLock lock) : FLock(std::move(lock)) {}
  platform::TFolderLock FLock;
};

}  // namespace olm
