/*
 * Locks a folder through an flock on its own descriptor, so no lock file is needed; the returned
 * object holds the lock by keeping that descriptor open.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

std::optional<TFolderLock> TFolderLock::TryLock(const std::filesystem::path& folder) {
  TFileHandle opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.Valid()) throw EOSError::Last("\r" + folder.string());
  // The lock belongs to this one open, so a second TryLock within the same process is refused too.
  while (::flock(posix::FdOf(opened), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw EOSError::Last("\r" + folder.string());
  }
  return TFolderLock(std::move(opened));
}

}  // namespace olm::platform
