#include "common/crc32.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/exception.h"
#include "platform/unique_fd.h"

namespace olm {

namespace {
// Large blocks: few calls, and the CRC runs far faster than the disk on them.
constexpr size_t kBlockSize = 256 * 1024;

// Reads `fd` from its position to the end; `size` (when known) spares small files
// the read-ahead hint, which one read covers anyway.
uint32_t CrcOfOpenFile(int fd, const std::filesystem::path& file, off_t size = -1) {
  if (size < 0 || size > static_cast<off_t>(kBlockSize)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::unique_ptr<char[]> block(new char[kBlockSize]);
  uint32_t crc = 0;
  off_t total = 0;
  while (true) {
    const ssize_t got = ::read(fd, block.get(), kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EOSError::Last("\r" + file.string());
    if (got == 0) return crc;
    crc = Crc32(std::string_view(block.get(), static_cast<size_t>(got)), crc);
    total += got;
    // A short read that ends the size seen at the open is the end: the read of
    // nothing that would confirm it costs a call per file.
    if (static_cast<size_t>(got) < kBlockSize && total == size) return crc;
  }
}

}  // namespace

uint32_t Crc32(std::string_view data, uint32_t crc) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

uint32_t FileCRC32(std::istream& stream) {
  const std::streampos start = stream.tellg();
  uint32_t crc = 0;
  std::vector<char> block(kBlockSize);
  while (stream) {
    stream.read(block.data(), static_cast<std::streamsize>(kBlockSize));
    const std::streamsize got = stream.gcount();
    if (got > 0) crc = Crc32(std::string_view(block.data(), static_cast<size_t>(got)), crc);
  }
  if (stream.bad()) throw EOSError::FromCode(EIO);
  stream.clear();
  stream.seekg(start);
  return crc;
}

uint32_t FileCRC32(const std::filesystem::path& file) {
  const platform::TUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw EOSError::Last("\r" + file.string());
  return CrcOfOpenFile(fd.Get(), file);
}

std::optional<uint32_t> RegularFileCRC32(const std::filesystem::path& file) {
  // Opened before it is looked at, so the path is walked once: without blocking, as
  // a pipe left at that name would otherwise hold the open.
  const platform::TUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.Get() < 0) {
    const int error = errno;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    throw EOSError::FromCode(error, "\r" + file.string());
  }
  if (::fstat(fd.Get(), &st) != 0) throw EOSError::Last("\r" + file.string());
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return CrcOfOpenFile(fd.Get(), file, st.st_size);
}

}  // namespace olm
