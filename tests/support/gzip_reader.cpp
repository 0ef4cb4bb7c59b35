/*
 * Inflates one gzip member through a fixed buffer and returns the contents only when the stream
 * ended properly with no input left over.
 */
#include "tests/support/gzip_reader.h"

#include <zlib.h>

namespace olm::test {

std::optional<std::string> ZlibGunzip(std::string_view member) {
  z_stream s{};
  if (inflateInit2(&s, 16 + 15) != Z_OK) return std::nullopt;  // 16: gzip wrapper
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  s.avail_in = static_cast<uInt>(member.size());
  std::string out;
  char buffer[16384];
  int result = Z_OK;
  // Cut-off input ends the loop too: with nothing left to read, inflate returns Z_BUF_ERROR.
  while (result == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    result = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
  }
  const bool wholeMember = s.avail_in == 0;
  inflateEnd(&s);
  if (result != Z_STREAM_END || !wholeMember) return std::nullopt;
  return out;
}

}  // namespace olm::test
