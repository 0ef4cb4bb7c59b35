#pragma once
// gzip members written by the tests themselves (zlib's own gzip wrapper, or a
// header assembled by hand), to feed the server's request reader.

#include <string>

namespace olm::appserver::test {

// One gzip member as zlib's gzip wrapper writes it.
std::string ZlibGzip(const std::string& payload);
// A member with a hand-made header: `flags` and the optional fields they announce
// (extra, name, comment, header CRC) filled in; raw deflate data; trailer.
std::string HandMadeGzip(const std::string& payload, unsigned char flags);
// Raw deflate data of the payload.
std::string RawDeflate(const std::string& payload);
unsigned long Crc32(const std::string& bytes);

}  // namespace olm::appserver::test
