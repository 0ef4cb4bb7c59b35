/*
 * Spools data in a file without a name, which the system frees once its descriptor is closed.
 * Append writes at offset FSize and ReadAll reads from 0 up to FSize, so neither depends on the
 * file position. A separate function raises the process's limit on open files.
 */
#include "platform/spool_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"
#include "platform/runtime_dir.h"

namespace olm::platform {

namespace {

// O_TMPFILE where the file system has it, otherwise a named file removed at once.
int OpenUnnamed(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = (folder / "spool-XXXXXX").string();
  // mkostemp replaces the X's in place, so pattern holds the real name for unlink.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw EOSError::Last("\r\n" + pattern);
  ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

TSpoolFile::TSpoolFile() : FFile(OpenUnnamed(PrivateTempFolder())) {}

TSpoolFile::~TSpoolFile() = default;

void TSpoolFile::Append(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::pwrite(posix::FdOf(FFile), data, size, static_cast<off_t>(FSize));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EOSError::Last();
    data += written;
    size -= static_cast<std::size_t>(written);
    // A short write continues where it stopped: 6 of 10 bytes written leaves 4 for the next round,
    // 6 further on.
    FSize += static_cast<std::size_t>(written);
  }
}

std::string TSpoolFile::ReadAll() const {
  std::string text(FSize, '\0');
  std::size_t done = 0;
  while (done < FSize) {
    const ssize_t got = ::pread(posix::FdOf(FFile), text.data() + done, FSize - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EOSError::Last();
    done += static_cast<std::size_t>(got);
  }
  return text;
}

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, the unchanged soft limit is returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited count is reported as 1048576.
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace olm::platform
