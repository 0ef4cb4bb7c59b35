#include "common/crc32.h"

#include <fcntl.h>
#include <isa-l/crc.h>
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
  ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::unique_ptr<char[]> block(new char[kBlockSize]);
  uint32_t crc = 0;
  while (true) {
    const ssize_t got = ::read(fd.Get(), block.get(), kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EOSError::Last("\r" + file.string());
    if (got == 0) return crc;
    crc = Crc32(std::string_view(block.get(), static_cast<size_t>(got)), crc);
  }
}

}  // namespace olm
