#pragma once
// String routines shared by both programs. Texts are UTF-8; "blank" means a
// character with a code from 1 to 32, as the system's trimming treats it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olm {

std::string Trim(std::string_view text);
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
// Equal without regard to the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view text);

// Splits at the first `separator`: both parts trimmed; without one the left part is
// the trimmed whole text and the right part is empty.
std::pair<std::string, std::string> SplitPair(std::string_view text, char separator);

void AppendStr(std::string& s, std::string_view tail);
// Nothing for an empty value; the value for an empty string; else separator + value.
void AppendWithSeparator(std::string& s, std::string_view value, std::string_view separator);
// The text, or its first 100 characters (not bytes) when it is longer.
std::string ShortenForMessage(std::string_view text);
// The first `count` characters of a UTF-8 text.
std::string Utf8Prefix(std::string_view text, size_t count);

// True when the environment variable "developer" is exactly "1".
bool IsDeveloperMode();

// The native path delimiter; names that travel on the wire use "\\" instead.
inline constexpr char kPathDelim = '/';

// Both "\\" and "/" become the native delimiter; after the first character each
// pair of delimiters collapses to one, left to right without overlap (so a leading
// pair survives); trailing delimiters go while the text is at least two long.
std::string NormalizePath(std::string_view path);
// `name` inside `folder` with one delimiter between them; `name` alone when the
// folder is empty.
std::string JoinNativePath(std::string_view folder, std::string_view name);
// The folder of a native path: "." when it names none, the root for a name in it.
std::string ParentFolder(std::string_view path);

// Splits a list text at `delimiter` and blanks, honouring double-quoted items.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter);

// a when b is empty, b when a is empty, else a + "_" + b.
std::string JoinName(std::string_view a, std::string_view b);

}  // namespace olm
