#pragma once
// The "gzipv2" framing of payloads that travel to and from the application server:
// the 6 ASCII bytes "gzipv2" followed by one gzip member (RFC 1952) that holds the
// payload. A payload without these 6 bytes is plain. Payloads are whole byte
// arrays in memory (UTF-8 task or result texts); nothing is streamed.
//
// All routines are pure and thread-safe.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace olm {

inline constexpr std::string_view kPayloadMagic = "gzipv2";
// Payloads of at most this many bytes are sent as they are.
inline constexpr std::size_t kPayloadCompressThreshold = 8192;

// A compressed payload that cannot be read: a broken gzip header, deflate data or
// trailer (CRC-32 or length). The message is zlib's text for the class, "data error".
class EDecompressionError : public Exception {
 public:
  EDecompressionError() : Exception("data error") {}
  std::string ClassName() const override { return "EDecompressionError"; }
};

// A payload longer than kPayloadCompressThreshold becomes "gzipv2" + a gzip member
// (header 1F 8B 08, no flags, time 0, extra flags 0, OS 0; raw deflate at zlib's
// default level, window bits 15, memory level 9; CRC-32 and length trailer). A
// shorter one is left as it is.
void CompressPayload(std::string& data);

// A payload that begins with "gzipv2" is replaced by the content of its member with
// the trailing blanks and control characters (bytes below 33) removed; any other
// payload is left as it is. Raises EDecompressionError for a broken member.
void DecompressPayload(std::string& data);

// The payload of a whole answer stream, read from its start, with
// DecompressPayload applied. Raises EDecompressionError for a broken member.
std::string ReadPayload(std::istream& stream);

// The content of one gzip member at the start of `member`, checked strictly: header
// 1F 8B 08 with flags below 32, the optional extra, name, comment and header-CRC
// fields, at least one byte of deflate data, and the trailer's CRC-32 and length.
// Bytes after the trailer are ignored. Raises EDecompressionError.
std::string ReadGzipMember(std::string_view member);

// ReadPayload, then DecodeUtf8Answer, with the decoding's check made while the
// bytes pass rather than in a pass of its own over the whole text: for a body its
// transport found to be plain ASCII (`bodyAscii`), and for content that inflated to
// ASCII. Raises EDecompressionError for a broken member.
std::string ReadAnswerText(std::istream& stream, bool bodyAscii);

// A server's answer as UTF-8 text: a byte that is not part of a valid sequence
// becomes U+FFFD, as the system's UTF-8 decoding does, so no malformed text travels
// on. Used by every transport.
std::string DecodeUtf8Answer(std::string bytes);

}  // namespace olm
