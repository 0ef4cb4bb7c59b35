/*
 * Turns UTF-8 names into case-folded code points, on which both comparison functions work instead
 * of on the raw bytes.
 */
#include "updater/engine/file_name_case.h"

#include <algorithm>

namespace olm {

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The lead byte is read beforehand because NextCodePoint moves pos. A stray 0xFF becomes
    // U+DCFF, a surrogate value that valid UTF-8 cannot produce.
    out += platform::NextCodePoint(text, pos).value_or(static_cast<char32_t>(0xDC00 + lead));
  }
  return out;
}

std::u32string FoldFileName(std::string_view name) {
  std::u32string folded;
  folded.reserve(name.size());
  // Most names are ASCII: their bytes are their code points, folded in place.
  std::size_t pos = 0;
  for (; pos < name.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(name[pos]);
    // Everything before pos is whole ASCII characters, so cutting here never splits a multi-byte
    // sequence.
    if (byte >= 0x80) break;
    folded += static_cast<char32_t>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
  if (pos == name.size()) return folded;
  std::u32string rest = DecodeUtf8(name.substr(pos));
  std::transform(rest.begin(), rest.end(), rest.begin(), FoldCase);
  return folded + rest;
}

int CompareFileNames(std::string_view a, std::string_view b) {
  return FoldFileName(a).compare(FoldFileName(b));
}

bool SameFileName(std::string_view a, std::string_view b) { return CompareFileNames(a, b) == 0; }

}  // namespace olm
