#include "platform/code_page.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <optional>

namespace olm::platform {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// The upper half of Windows-1251 (bytes 0x80..0xFF). 0x98 is undefined in the
// code page; it keeps the matching C1 control so that every byte round-trips.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    // C0..FF: А..я, in order.
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The code page byte of `ch`, or nothing when the code page lacks it.
std::optional<char> AnsiByteOf(char32_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  if (ch >= 0x0410 && ch <= 0x044F) return static_cast<char>(0xC0 + (ch - 0x0410));
  for (std::size_t i = 0; i < 0x40; ++i) {
    if (kUpperHalf[i] == ch) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How a UTF-8 lead byte starts its sequence: total length, payload bits of the
// lead byte, and the smallest code point that needs this length.
struct TLeadByte {
  std::size_t Length;
  char32_t Bits;
  char32_t Minimum;
};

std::optional<TLeadByte> ParseLeadByte(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return TLeadByte{2, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0) return TLeadByte{3, lead & 0x0Fu, 0x800};
  if ((lead & 0xF8) == 0xF0) return TLeadByte{4, lead & 0x07u, 0x10000};
  return std::nullopt;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Ranges where capital and small letter alternate: even code point capital.
bool IsEvenOddPair(char32_t ch) {
  return (ch >= 0x0460 && ch <= 0x0481) || (ch >= 0x048A && ch <= 0x04BF) ||
         (ch >= 0x04D0 && ch <= 0x052F);
}

char32_t FoldCyrillic(char32_t ch) {
  if (ch >= 0x0400 && ch <= 0x040F) return ch + 0x50;  // Ѐ..Џ
  if (ch >= 0x0410 && ch <= 0x042F) return ch + 0x20;  // А..Я
  if (ch == 0x04C0) return 0x04CF;                     // palochka
  if (ch >= 0x04C1 && ch <= 0x04CE) return (ch % 2 == 1) ? ch + 1 : ch;
  if (IsEvenOddPair(ch)) return (ch % 2 == 0) ? ch + 1 : ch;
  return ch;
}

}  // namespace

// Decodes the code point at `pos` and moves past it. An invalid sequence
// (stray continuation, truncated, overlong, surrogate, above U+10FFFF) yields
// nothing and moves one byte on.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const auto start = ParseLeadByte(lead);
  if (!start || text.size() - pos < start->Length) {
    ++pos;
    return std::nullopt;
  }
  char32_t ch = start->Bits;
  for (std::size_t i = 1; i < start->Length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(next)) {
      ++pos;
      return std::nullopt;
    }
    ch = (ch << 6) | (next & 0x3Fu);
  }
  if (ch < start->Minimum || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += start->Length;
  return ch;
}

void AppendUtf8(std::string& out, char32_t ch) {
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (ch < 0x80) {
    put(ch);
  } else if (ch < 0x800) {
    put(0xC0 | (ch >> 6));
    put(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    put(0xE0 | (ch >> 12));
    put(0x80 | ((ch >> 6) & 0x3F));
    put(0x80 | (ch & 0x3F));
  } else {
    put(0xF0 | (ch >> 18));
    put(0x80 | ((ch >> 12) & 0x3F));
    put(0x80 | ((ch >> 6) & 0x3F));
    put(0x80 | (ch & 0x3F));
  }
}

namespace {

// The length of the run of ASCII bytes at the start of `text`, counted in blocks of
// 64 bytes (16 at a time in vector registers where the processor has them, which
// every x86-64 one does) and then of eight; the bytes after it are left to the caller.
std::size_t AsciiBlocks(std::string_view text) {
  std::size_t pos = 0;
#if defined(__SSE2__)
  for (; text.size() - pos >= 64; pos += 64) {
    const auto* block = reinterpret_cast<const __m128i*>(text.data() + pos);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  for (; text.size() - pos >= 8; pos += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  return pos;
}

}  // namespace

// Answers of the server are mostly ASCII: its runs are skipped by blocks, and only
// the other bytes are decoded.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t run = AsciiBlocks(text.substr(pos)); run > 0) {
      pos += run;
    } else if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (!NextCodePoint(text, pos)) {
      return false;
    }
  }
  return true;
}

bool IsAscii(std::string_view text) {
  const std::string_view rest = text.substr(AsciiBlocks(text));
  return std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char32_t FoldCase(char32_t ch) {
  if (ch < 0x80) return (ch >= U'A' && ch <= U'Z') ? ch + 0x20 : ch;
  if (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7) return ch + 0x20;        // Latin-1 capitals
  if (ch >= 0x0391 && ch <= 0x03AB && ch != 0x03A2) return ch + 0x20;  // Greek capitals
  if (ch >= 0x0400 && ch <= 0x052F) return FoldCyrillic(ch);
  return ch;
}

std::string FoldText(std::string_view utf8) {
  std::string folded;
  folded.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    // Names are mostly ASCII: a byte below 128 is a whole code point.
    if (byte < 0x80) {
      folded.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (const auto ch = NextCodePoint(utf8, pos))
      AppendUtf8(folded, FoldCase(*ch));
    else
      folded.push_back(utf8[start]);  // a stray byte stays as it is
  }
  return folded;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto ch = NextCodePoint(utf8, pos);
    const auto byte = ch ? AnsiByteOf(*ch) : std::nullopt;
    out.push_back(byte.value_or(kAnsiDefaultChar));
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(out, byte < 0x80 ? char32_t{byte} : char32_t{kUpperHalf[byte - 0x80]});
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t ch = NextCodePoint(utf8, pos).value_or(kReplacementChar);
    if (ch < 0x10000) {
      out.push_back(static_cast<char16_t>(ch));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (IsHighSurrogate(unit) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, kReplacementChar);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace olm::platform
