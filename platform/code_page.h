#pragma once
// Text conversions between our UTF-8 strings and the encodings that outside
// contracts fix: the system ANSI code page (Windows-1251, used for every text
// exchanged with the application server) and UTF-16LE (version resources, the
// crypto adapter library). Also the UTF-8 decoding and case fold that registry
// and file names share.
//
// All functions are pure and thread-safe. None of them throws on bad input:
// an invalid UTF-8 byte counts as one unknown character, an unpaired UTF-16
// surrogate as U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace olm::platform {

// The code page that stands in for the system ANSI code page.
inline constexpr unsigned kAnsiCodePage = 1251;
// What the code page writes for a character it lacks (its default character).
inline constexpr char kAnsiDefaultChar = '?';

// UTF-8 -> Windows-1251. A character that the code page lacks, and each byte of
// an invalid UTF-8 sequence, becomes "?".
std::string Utf8ToAnsi(std::string_view utf8);
// Windows-1251 -> UTF-8. Every byte maps to a character; the one byte the code
// page leaves undefined (0x98) maps to U+0098, as the system's conversion does,
// so that any byte string survives the round trip.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 -> UTF-16. Each byte of an invalid UTF-8 sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Decodes the UTF-8 code point at `pos` (which must lie inside `text`) and moves
// past it. An invalid sequence (stray continuation, truncated, overlong,
// surrogate, above U+10FFFF) yields nothing and moves one byte on.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos);
// Appends the UTF-8 form of `ch`.
void AppendUtf8(std::string& out, char32_t ch);
// True when `text` is well-formed UTF-8 throughout (see NextCodePoint).
bool IsValidUtf8(std::string_view text);
// True when every byte of `text` is below 128: such text is also UTF-8.
bool IsAscii(std::string_view text);

// Names (registry keys and values, files of the client folder) compare without
// regard to letter case. The fold is a simple one-to-one mapping of capitals to
// small letters for ASCII, Latin-1, Greek and Cyrillic; other characters stay as
// they are.

// The small letter of `ch`, or `ch` itself.
char32_t FoldCase(char32_t ch);
// `utf8` with FoldCase applied to every code point; the bytes of an invalid
// sequence are kept as they are, so any byte string has a folded form.
std::string FoldText(std::string_view utf8);

}  // namespace olm::platform
