#pragma once
// An exclusive lock on a folder itself, shared by every process of every user and
// session on the machine: flock(2) on the folder's own descriptor. It leaves no
// file behind, ends with the holder's process at the latest, and is not inherited
// by programs the holder starts (the descriptor is close-on-exec).

#include <filesystem>
#include <optional>

namespace olm::platform {

class TFolderLock {
 public:
  // Takes the lock without waiting; nothing when another holder has it. Raises
  // EOSError when the folder cannot be opened.
  static std::optional<TFolderLock> TryLock(const std::filesystem::path& folder);

  TFolderLock(TFolderLock&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFolderLock& operator=(TFolderLock&& other) noexcept;
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;
  // Releases the lock.
  ~TFolderLock();

 private:
  explicit TFolderLock(int fd) : FFd(fd) {}
  int FFd = -1;
};

}  // namespace olm::platform
