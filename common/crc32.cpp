#include "common/crc32.h"

#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "platform/exception.h"

namespace olm {

namespace {
// Large blocks: fewer calls, and zlib's CRC runs at memory speed on them.
constexpr std::streamsize kBlockSize = 128 * 1024;
}

uint32_t FileCRC32(std::istream& stream) {
  const std::streampos start = stream.tellg();
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> block(static_cast<size_t>(kBlockSize));
  while (stream) {
    stream.read(block.data(), kBlockSize);
    const std::streamsize got = stream.gcount();
    if (got > 0)
      crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(got));
  }
  if (stream.bad()) throw EOSError::FromCode(EIO);
  stream.clear();
  stream.seekg(start);
  return static_cast<uint32_t>(crc);
}

uint32_t FileCRC32(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EOSError::Last("\r" + file.string());
  return FileCRC32(in);
}

}  // namespace olm
