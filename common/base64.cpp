#include "common/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Sixteen characters for twelve bytes at a time with SSSE3 byte shuffles (the
// processor is asked once); the scalar loops take over for the rest.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

// Encodes whole blocks of 12 bytes while 16 can be read; returns the bytes done.
__attribute__((target("ssse3"))) std::size_t EncodeBlocksSsse3(const unsigned char* in,
                                                               std::size_t size, char* out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i shiftLut = _mm_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t done = 0;
  for (; size - done >= 16; done += 12, out += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    bytes = _mm_shuffle_epi8(bytes, spread);
    // Each 32-bit lane holds three bytes; cut them into four 6-bit values.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // The offset from each value to its character, by the range it falls in.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_sub_epi8(range, _mm_cmpgt_epi8(values, _mm_set1_epi8(25)));
    const __m128i text = _mm_add_epi8(values, _mm_shuffle_epi8(shiftLut, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), text);
  }
  return done;
}

// Decodes whole blocks of 16 characters while 16 bytes can be stored in `room`;
// stops before a block with a character outside the alphabet. Returns the
// characters done.
__attribute__((target("ssse3"))) std::size_t DecodeBlocksSsse3(const unsigned char* in,
                                                               std::size_t size, char* out,
                                                               std::size_t room) {
  const __m128i lutLo = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                      0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i lutHi = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                      0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i lutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask2F = _mm_set1_epi8(0x2F);
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  std::size_t written = 0;
  for (; size - done >= 16 && room - written >= 16; done += 16, written += 12) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(text, 4), mask2F);
    const __m128i loNibbles = _mm_and_si128(text, mask2F);
    // A character outside the alphabet has a bit in common in both look-ups.
    const __m128i hi = _mm_shuffle_epi8(lutHi, hiNibbles);
    const __m128i lo = _mm_shuffle_epi8(lutLo, loNibbles);
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_and_si128(lo, hi), _mm_setzero_si128())) != 0) break;
    const __m128i roll =
        _mm_shuffle_epi8(lutRoll, _mm_add_epi8(_mm_cmpeq_epi8(text, mask2F), hiNibbles));
    const __m128i values = _mm_add_epi8(text, roll);
    // Four 6-bit values to three bytes in each 32-bit lane, then the lanes packed.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i lanes = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm_shuffle_epi8(lanes, pack));
  }
  return done;
}
#endif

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
  std::size_t group = 0;
#if defined(__x86_64__)
  if (kHasSsse3) {
    group = DecodeBlocksSsse3(in, fullGroups * 4, put, out.size()) / 4;
    in += group * 4;
    put += group * 3;
  }
#endif
  for (; group < fullGroups; ++group, in += 4, put += 3) {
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
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* put = out.data() + start;
  std::size_t left = bytes.size();
#if defined(__x86_64__)
  if (kHasSsse3) {
    const std::size_t done = EncodeBlocksSsse3(in, left, put);
    in += done;
    put += done / 3 * 4;
    left -= done;
  }
#endif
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
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty()) return std::string();
  // Text as encoders write it is decoded in one pass; the rest (blanks, line
  // breaks, anything unusual) goes through OpenSSL's coder as it always did.
  if (std::optional<std::string> decoded = DecodeCanonicalBase64(text)) return decoded;
  return DecodeWithOpenSsl(text);
}


}  // namespace olm
