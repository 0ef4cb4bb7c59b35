/*
 * Closes and duplicates the descriptor of a TFileHandle; Reset drops an error of close, while
 * Close returns it.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace olm::platform {

void TFileHandle::Reset() noexcept {
  if (Valid()) ::close(posix::FdOf(*this));
  FNative = kInvalid;
}

std::error_code TFileHandle::Close() {
  // Released first, so that the destructor cannot close the same number again, even after a failed
  // close.
  const int fd = static_cast<int>(Release());
  return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

TFileHandle TFileHandle::Duplicate() const {
  if (!Valid()) return {};
  const int copy = ::fcntl(posix::FdOf(*this), F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? TFileHandle() : TFileHandle(copy);
}

}  // namespace olm::platform
