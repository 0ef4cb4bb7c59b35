/*
 * Locks the client folder, repairs what an interrupted update left there, and only then hands the
 * lock to the caller inside a guard.
 */
#include "updater/app/client_folder_guard.h"

#include "updater/engine/download_cache.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_journal.h"

namespace olm {

std::unique_ptr<TClientFolderGuard> TClientFolderGuard::Take(const std::filesystem::path& folder,
                                                             IFileOps& ops) {
  // Taken before the recovery, which must not touch files another updater is using.
  std::optional<platform::TFolderLock> lock = platform::TFolderLock::TryLock(folder);
  if (!lock) return nullptr;
  TDownloadCache cache = TDownloadCache::ForClientFolder(folder.string(), ops);
  TUpdateJournal::Recover(folder.string(), &cache, ops);
  return std::unique_ptr<TClientFolderGuard>(new TClientFolderGuard(std::move(*lock)));
}

}  // namespace olm
