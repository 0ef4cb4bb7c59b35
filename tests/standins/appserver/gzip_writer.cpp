/*
 * Compresses a payload with zlib in a single pass and packs it as bare deflate data, as zlib's own
 * gzip member, or as a member whose header and trailer are put together byte by byte. All three
 * forms share one deflate routine, in which the window bits alone choose the wrapper.
 */
#include "tests/standins/appserver/gzip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace olm::appserver::test {

namespace {

std::string Deflate(const std::string& payload, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // Asked after deflateInit2, the bound takes the chosen wrapper into account, so one Z_FINISH
  // call has room for the whole stream.
  std::string out(deflateBound(&zs, payload.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  zs.avail_in = static_cast<uInt>(payload.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void Le32(std::string& out, unsigned long value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

unsigned long Crc32(const std::string& bytes) {
  return crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uInt>(bytes.size()));
}

std::string ZlibGzip(const std::string& payload) { return Deflate(payload, 16 + 15); }

std::string RawDeflate(const std::string& payload) { return Deflate(payload, -15); }

std::string HandMadeGzip(const std::string& payload, unsigned char flags) {
  std::string member = {'\x1f', '\x8b', 8, static_cast<char>(flags), 0, 0, 0, 0, 0, 3};
  // The format fixes this order: extra, name, comment, header CRC. The extra field opens with its
  // length, low byte first, so 03 00 announces the three bytes "xyz".
  if (flags & 4) member += std::string("\x03\x00xyz", 5);
  if (flags & 8) member += std::string("name.xml\0", 9);
  if (flags & 16) member += std::string("a comment\0", 10);
  if (flags & 2) member += std::string("\x12\x34", 2);
  member += RawDeflate(payload);
  Le32(member, Crc32(payload));
  Le32(member, payload.size());
  return member;
}

}  // namespace olm::appserver::test
