// A server answer as the transports read it: the HTTP body through ReadPayload (a
// "gzipv2" frame is unpacked) and the ORB's buffer through DecompressPayload, each
// then decoded as UTF-8 text; and the HTTP body through ReadAnswerText, which does
// both at once and must give the same text or fail the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include "platform/code_page.h"
#include "updater/server/connection/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> expected;
  try {
    std::istringstream body(bytes);
    expected = olm::DecodeUtf8Answer(olm::ReadPayload(body));
  } catch (const olm::EDecompressionError&) {
  }
  try {
    std::string buffer = bytes;
    olm::DecompressPayload(buffer);
    olm::DecodeUtf8Answer(std::move(buffer));
  } catch (const olm::EDecompressionError&) {
  }
  try {
    std::istringstream body(bytes);
    if (olm::ReadAnswerText(body, olm::platform::IsAscii(bytes)) != expected) std::abort();
  } catch (const olm::EDecompressionError&) {
    if (expected) std::abort();
  }
  return 0;
}
