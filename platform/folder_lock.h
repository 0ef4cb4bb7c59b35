#pragma once
// An exclusive lock on a folder itself, shared by every process of every user and
// session on the machine: flock(2) on the folder's own descriptor on POSIX, the
// folder opened without sharing on Windows. It leaves no file behind, ends with the
// holder's process at the latest, and is not inherited by programs the holder starts.

#include <filesystem>
#include <optional>

#include "platform/file_handle.h"

namespace olm::platform {

class TFolderLock {
 public:
  // Takes the lock without waiting; nothing when another holder has it. Raises
  // EOSError when the folder cannot be opened.
  static std::optional<TFolderLock> TryLock(const std::filesystem::path& folder);

  TFolderLock(TFolderLock&&) noexcept = default;
  TFolderLock& operator=(TFolderLock&&) noexcept = default;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  // Releases the lock.
  ~TFolderLock() = default;

 private:
  explicit TFolderLock(TFileHandle folder) : FFolder(std::move(folder)) {}
  TFileHandle FFolder;  // the lock lasts as long as the folder is open
};

}  // namespace olm::platform
