#pragma once
// File names of the client folder compare without regard to letter case, as the
// client expects. The fold is FoldCase of code_page.h: a simple one-to-one mapping
// of capitals to small letters for ASCII, Latin-1, Greek and Cyrillic; other
// characters stay as they are.

#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace olm {

// The small letter of a character, or the character itself.
using platform::FoldCase;

// Code points of a UTF-8 text. A byte that does not start a valid sequence stands
// for itself as U+DC00 + byte, so every name decodes and distinct bytes stay distinct.
std::u32string DecodeUtf8(std::string_view text);

// DecodeUtf8 followed by FoldCase of every character.
std::u32string FoldFileName(std::string_view name);

// Order of the folded names (code point by code point); <0, 0 or >0.
int CompareFileNames(std::string_view a, std::string_view b);
bool SameFileName(std::string_view a, std::string_view b);

}  // namespace olm
