// The block CRC on zlib, where ISA-L is not built (Windows).
#include <zlib.h>

#include <algorithm>

#include "common/crc32.h"

namespace olm {

uint32_t Crc32(std::string_view data, uint32_t crc) {
  uLong value = crc;
  while (!data.empty()) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    value = ::crc32(value, reinterpret_cast<const Bytef*>(data.data()), chunk);
    data.remove_prefix(chunk);
  }
  return static_cast<uint32_t>(value);
}

}  // namespace olm
