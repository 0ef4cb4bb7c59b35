// The block CRC on ISA-L: the processor's carry-less multiply, zlib's results.
#include <isa-l/crc.h>

#include "common/crc32.h"

namespace olm {

uint32_t Crc32(std::string_view data, uint32_t crc) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

}  // namespace olm
