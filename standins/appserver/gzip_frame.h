#pragma once
// The server's side of the "gzipv2" payload framing: the 6 ASCII bytes "gzipv2"
// followed by one gzip member. Written here on our own over zlib, so that the
// stand-in checks the client's framing instead of sharing its code.

#include <string>
#include <string_view>

#include "platform/exception.h"

namespace olm::appserver {

inline constexpr std::string_view kFrameMagic = "gzipv2";

// A request body whose frame or gzip member is broken.
class EBadFrame : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EBadFrame"; }
};

bool HasFrameMagic(std::string_view payload);

// "gzipv2" + a gzip member of `payload` (header 1F 8B 08, no flags, time 0, OS 0;
// raw deflate at the default level, window 15, memory level 9; CRC-32 and length
// trailer), whatever the size of the payload.
std::string CompressFrame(std::string_view payload);

// The payload of a framed body: the member is checked strictly (magic, method,
// reserved flags, optional extra/name/comment/header-CRC fields, trailer CRC and
// length) and trailing bytes below 33 are trimmed from the result. A body without
// the magic is returned unchanged. Raises EBadFrame.
std::string DecompressFrame(std::string_view body);

// Ways to break a framed answer on purpose.
enum class ECorruption { Crc, Truncate, Header, Deflate };

// Returns `frame` (a CompressFrame result) broken the given way.
std::string CorruptFrame(std::string frame, ECorruption how);

}  // namespace olm::appserver
