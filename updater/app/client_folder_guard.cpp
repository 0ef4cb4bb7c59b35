#include "updater/app/client_folder_guard.h"

#include "updater/engine/download_cache.h"
#include "updater/engine/update_journal.h"

namespace olm {

std::unique_ptr<TClientFolderGuard> TClientFolderGuard::Take(const std::filesystem::path& folder) {
  std::optional<platform::TFolderLock> lock = platform::TFolderLock::TryLock(folder);
  if (!lock) return nullptr;
  TDownloadCache cache = TDownloadCache::ForClientFolder(folder.string());
  TUpdateJournal::Recover(folder.string(), &cache);
  return std::unique_ptr<TClientFolderGuard>(new TClientFolderGuard(std::move(*lock)));
}

}  // namespace olm
