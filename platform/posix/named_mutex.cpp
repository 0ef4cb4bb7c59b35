#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/exception.h"
#include "platform/folders.h"
#include "platform/posix/unique_fd.h"
#include "platform/runtime_dir.h"

namespace olm::platform {

namespace {

std::string LockFilePath(std::string_view name) {
  return (PrivateRuntimeFolder() / TNamedMutex::LockFileName(name)).string();
}

struct flock WholeFileLock(short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;  // l_start 0 and l_len 0: the whole file
}

// Whether `fd` is still the file at `path`: a releasing holder unlinks the file while
// it holds the lock, so a lock taken on an unlinked file guards nothing.
bool IsCurrentFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

TNamedMutex TNamedMutex::CreateAndOwn(std::string_view name) {
  const std::string path = LockFilePath(name);
  for (;;) {
    TFileHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.Valid()) throw EOSError::Last("\r" + path);
    struct flock lock = WholeFileLock(F_WRLCK);
    if (fcntl(posix::FdOf(file), F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) return TNamedMutex(std::string(name), path, TFileHandle());
      throw EOSError::FromCode(error, "\r" + path);
    }
    if (IsCurrentFile(posix::FdOf(file), path)) return TNamedMutex(std::string(name), path, std::move(file));
    // The previous holder released and unlinked it meanwhile: start again.
  }
}

bool TNamedMutex::Exists(std::string_view name) {
  const std::string path = LockFilePath(name);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw EOSError::Last("\r" + path);
  }
  struct flock lock = WholeFileLock(F_WRLCK);
  const int result = fcntl(fd, F_OFD_GETLK, &lock);
  const int error = errno;
  close(fd);
  if (result != 0) throw EOSError::FromCode(error, "\r" + path);
  return lock.l_type != F_UNLCK;
}

void TNamedMutex::Release() noexcept {
  if (!FHeld.Valid()) return;
  // Unlink while still holding the lock; a waiting taker then sees a stale file and
  // opens afresh (IsCurrentFile).
  unlink(FPath.c_str());
  FHeld = TFileHandle();
}

}  // namespace olm::platform
