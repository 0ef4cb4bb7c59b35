#include "common/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace olm {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every pair of 6-bit values as its two characters: one look-up per 12 bits.
using TCharPair = std::array<char, 2>;
constexpr std::array<TCharPair, 4096> MakePairTable() {
  std::array<TCharPair, 4096> table{};
  for (unsigned i = 0; i < 4096; ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}
constexpr std::array<TCharPair, 4096> kPairs = MakePairTable();

// The value of a character shifted to its place among four; kBad for a character
// outside the alphabet (padding included), so one test covers a whole group.
constexpr uint32_t kBad = 0x01000000;
constexpr std::array<uint32_t, 256> MakeValueTable(unsigned shift) {
  std::array<uint32_t, 256> table{};
  table.fill(kBad);
  for (unsigned i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint32_t>(i) << shift;
  return table;
}
constexpr std::array<uint32_t, 256> kValue18 = MakeValueTable(18);
constexpr std::array<uint32_t, 256> kValue12 = MakeValueTable(12);
constexpr std::array<uint32_t, 256> kValue6 = MakeValueTable(6);
constexpr std::array<uint32_t, 256> kValue0 = MakeValueTable(0);

uint32_t GroupBits(const unsigned char* in) {
  return kValue18[in[0]] | kValue12[in[1]] | kValue6[in[2]] | kValue0[in[3]];
}

void PutGroup(char* out, uint32_t bits) {
  out[0] = static_cast<char>(bits >> 16);
  out[1] = static_cast<char>(bits >> 8);
  out[2] = static_cast<char>(bits);
}

std::optional<std::string> DecodeWithOpenSsl(std::string_view text) {
  // Blanks and line breaks are dropped.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::string stripped;
  if (std::any_of(text.begin(), text.end(), isBlank)) {
    stripped.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(stripped),
                 [&](char c) { return !isBlank(c); });
    text = stripped;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data bytes.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

}  // namespace

std::optional<std::string> DecodeCanonicalBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t fullGroups = text.size() / 4 - (padding ? 1 : 0);
  std::string out(text.size() / 4 * 3 - padding, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* put = out.data();
  for (std::size_t group = 0; group < fullGroups; ++group, in += 4, put += 3) {
    const uint32_t bits = GroupBits(in);
    if (bits & kBad) return std::nullopt;
    PutGroup(put, bits);
  }
  if (padding) {
    const unsigned char fill = 'A';  // zero bits in place of the padding
    const unsigned char last[4] = {in[0], in[1], padding == 2 ? fill : in[2], fill};
    const uint32_t bits = GroupBits(last);
    if (bits & kBad) return std::nullopt;
    char tail[3];
    PutGroup(tail, bits);
    std::copy_n(tail, 3 - padding, put);
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* put = out.data();
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, put += 4) {
    const uint32_t bits = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::copy_n(kPairs[bits >> 12].data(), 2, put);
    std::copy_n(kPairs[bits & 0xFFF].data(), 2, put + 2);
  }
  if (left > 0) {
    const uint32_t bits = (uint32_t{in[0]} << 16) | (left == 2 ? uint32_t{in[1]} << 8 : 0);
    put[0] = kAlphabet[bits >> 18];
    put[1] = kAlphabet[(bits >> 12) & 63];
    put[2] = left == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    put[3] = '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty()) return std::string();
  // Text as encoders write it is decoded in one pass; the rest (blanks, line
  // breaks, anything unusual) goes through OpenSSL's coder as it always did.
  if (std::optional<std::string> decoded = DecodeCanonicalBase64(text)) return decoded;
  return DecodeWithOpenSsl(text);
}


}  // namespace olm
