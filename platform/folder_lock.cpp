/*
 * Holds an flock on a folder's own descriptor: the open descriptor is the lock, so moving the
 * object hands the lock on and closing the descriptor gives it up.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exception.h"

namespace olm::platform {

std::optional<TFolderLock> TFolderLock::TryLock(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EOSError::Last("\r" + folder.string());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    throw EOSError::FromCode(error, "\r" + folder.string());
  }
  return TFolderLock(fd);
}

TFolderLock& TFolderLock::operator=(TFolderLock&& other) noexcept {
  if (this != &other) {
    // The folder held so far is unlocked before the other's is taken over.
    if (FFd >= 0) ::close(FFd);
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

TFolderLock::~TFolderLock() {
  if (FFd >= 0) ::close(FFd);
}

}  // namespace olm::platform
