#include "updater/engine/file_name_case.h"

#include <algorithm>

namespace olm {

namespace {

// Ranges where capital and small letter alternate: even code point capital.
bool IsEvenOddPair(char32_t c) {
  return (c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) ||
         (c >= 0x04D0 && c <= 0x052F);
}

char32_t FoldCyrillic(char32_t c) {
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;  // Ѐ..Џ
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А..Я
  if (c == 0x04C0) return 0x04CF;                   // palochka
  if (c >= 0x04C1 && c <= 0x04CE) return (c % 2 == 1) ? c + 1 : c;
  if (IsEvenOddPair(c)) return (c % 2 == 0) ? c + 1 : c;
  return c;
}

// Length of the UTF-8 sequence that `lead` starts, 0 when it cannot start one.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes the sequence at `pos` of length `len`; false when it is malformed.
bool DecodeSequence(std::string_view text, size_t pos, int len, char32_t& out) {
  if (pos + static_cast<size_t>(len) > text.size()) return false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  char32_t c = (len == 1) ? lead : lead & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  return true;
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;        // Latin-1 capitals
  if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2) return c + 0x20;  // Greek capitals
  if (c >= 0x0400 && c <= 0x052F) return FoldCyrillic(c);
  return c;
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const int len = SequenceLength(lead);
    char32_t c = 0;
    if (len > 0 && DecodeSequence(text, pos, len, c)) {
      out += c;
      pos += static_cast<size_t>(len);
    } else {
      out += static_cast<char32_t>(0xDC00 + lead);
      ++pos;
    }
  }
  return out;
}

std::u32string FoldFileName(std::string_view name) {
  std::u32string folded = DecodeUtf8(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
  return folded;
}

int CompareFileNames(std::string_view a, std::string_view b) {
  return FoldFileName(a).compare(FoldFileName(b));
}

bool SameFileName(std::string_view a, std::string_view b) { return CompareFileNames(a, b) == 0; }

}  // namespace olm
