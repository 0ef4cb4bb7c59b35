/*
 * Converts between raw bytes and text with no shared state. Base64 decoding tries the strict
 * canonical decoder first and falls back to a sextet-by-sextet loop that tolerates stray
 * characters; encoding builds one unbroken string and only then splits it into lines.
 */
#include "quill/crypto/crypto_utils.h"

#include "common/base64.h"

namespace olm {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'a' gives 26, '0' gives 52; -1 marks a character outside it, '=' included.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string BytesToHex(std::span<const std::uint8_t> bytes, bool reversed) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only the byte order turns, not the digits within a byte: 01 AB reversed reads "AB01".
    const std::uint8_t b = reversed ? bytes[bytes.size() - 1 - i] : bytes[i];
    text += kHexDigits[b >> 4];
    text += kHexDigits[b & 0x0F];
  }
  return text;
}

TBytes DecodeBase64Lenient(std::string_view text) {
  // Canonical text, what pages send, decodes the same either way: by whole blocks.
  if (const std::optional<std::string> canonical = DecodeCanonicalBase64(text)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(canonical->data());
    return TBytes(bytes, bytes + canonical->size());  // one block copy, not a converting loop
  }
  TBytes bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int sextet = SextetOf(c);
    if (sextet < 0) continue;
    // Old bits shift out of the top harmlessly, since just the lowest `bits` + 8 are read. "QUI="
    // holds 12 bits after two sextets and emits 0x41, then 10 bits after the third and emits 0x42;
    // the last 2 bits are dropped.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(sextet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string EncodeBase64Text(std::span<const std::uint8_t> bytes, bool lineBreaks) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Missing bytes of the last group count as zero, so a lone 0x41 gives "QQ==".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    plain += kAlphabet[(group >> 18) & 0x3F];
    plain += kAlphabet[(group >> 12) & 0x3F];
    plain += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    plain += left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  if (!lineBreaks) return plain;
  std::string text;
  // Two extra characters per 76 is one per 38.
  text.reserve(plain.size() + plain.size() / 38);
  for (std::size_t i = 0; i < plain.size(); i += 76) {
    if (i > 0) text += "\r\n";
    text.append(plain, i, 76);
  }
  return text;
}

TBytes ToBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

}  // namespace olm
