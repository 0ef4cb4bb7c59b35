// A server answer as the transports read it: the HTTP body through ReadPayload (a
// "gzipv2" frame is unpacked) and the ORB's buffer through DecompressPayload, each
// then decoded as UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

#include "updater/server/connection/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream body(bytes);
    olm::DecodeUtf8Answer(olm::ReadPayload(body));
  } catch (const olm::EDecompressionError&) {
  }
  try {
    std::string buffer = bytes;
    olm::DecompressPayload(buffer);
    olm::DecodeUtf8Answer(std::move(buffer));
  } catch (const olm::EDecompressionError&) {
  }
  return 0;
}
