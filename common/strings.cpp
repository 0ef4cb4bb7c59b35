/*
 * Helpers for UTF-8 texts, lists and paths that work on bytes. Case routines change ASCII letters
 * only, so multi-byte characters pass through unaltered. Trimming and list splitting share one
 * test for blanks. Of the path helpers only NormalizePath converts backslashes; JoinNativePath and
 * ParentFolder look for the native delimiter alone.
 */
#include "common/strings.h"

#include <algorithm>
#include <cstdlib>

namespace olm {

namespace {
// Code 0 is not blank, so a zero byte stops trimming.
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string UpperCaseAscii(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), UpperAscii);
  return s;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), LowerAscii);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool StartsText(std::string_view prefix, std::string_view text) {
  return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

std::pair<std::string, std::string> SplitPair(std::string_view text, char separator) {
  const size_t pos = text.find(separator);
  if (pos == std::string_view::npos) return {Trim(text), {}};
  return {Trim(text.substr(0, pos)), Trim(text.substr(pos + 1))};
}

void AppendStr(std::string& s, std::string_view tail) { s.append(tail); }

void AppendWithSeparator(std::string& s, std::string_view value, std::string_view separator) {
  if (value.empty()) return;
  if (s.empty()) {
    s = value;
    return;
  }
  s.append(separator);
  s.append(value);
}

std::string Utf8Prefix(std::string_view text, size_t count) {
  size_t pos = 0;
  // Each turn takes one lead byte and the continuation bytes after it, so a character is never
  // cut: two characters of a Cyrillic word take 4 bytes. A count beyond the text's length gives
  // the whole text.
  for (size_t chars = 0; pos < text.size() && chars < count; ++chars) {
    ++pos;
    while (pos < text.size() && IsContinuationByte(text[pos])) ++pos;
  }
  return std::string(text.substr(0, pos));
}

std::string ShortenForMessage(std::string_view text) { return Utf8Prefix(text, 100); }

bool IsDeveloperMode() {
  const char* value = std::getenv("developer");
  return value && std::string_view(value) == "1";
}

std::string NormalizePath(std::string_view path) {
  if (path.empty()) return {};
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', kPathDelim);
  // The first character is copied outside the loop and so never starts a pair: "//srv//a/" keeps
  // its leading pair and becomes "//srv/a". The early return for an empty path makes s[0] valid
  // here.
  std::string out(1, s[0]);
  for (size_t i = 1; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == kPathDelim && i + 1 < s.size() && s[i + 1] == kPathDelim) ++i;  // pair -> one
  }
  while (out.size() >= 2 && out.back() == kPathDelim) out.pop_back();
  return out;
}

std::string JoinNativePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != kPathDelim) path += kPathDelim;
  path += name;
  return path;
}

std::string ParentFolder(std::string_view path) {
  const size_t delim = path.find_last_of(kPathDelim);
  if (delim == std::string_view::npos) return ".";
  // For "/etc" the delimiter is at 0, where substr would give an empty text, so the root is
  // returned instead.
  return delim == 0 ? std::string(1, kPathDelim) : std::string(path.substr(0, delim));
}

std::vector<std::string> SplitDelimited(std::string_view text, char delimiter) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  // Here text[i] is never blank. If it is the delimiter, the unquoted branch adds an empty item
  // without moving and the code after it steps over the delimiter, so each turn advances: "a,,b"
  // gives "a", "" and "b". Blanks alone also separate, so "a b" gives two items, and a blank text
  // gives none.
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted item stands for one quote. Without a closing quote the
          // item runs to the end of the text.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < n && !IsBlank(text[i]) && text[i] != delimiter) item += text[i++];
    }
    items.push_back(std::move(item));
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == delimiter) {
      ++i;
      while (i < n && IsBlank(text[i])) ++i;
      if (i == n) items.emplace_back();  // a delimiter at the very end adds an empty item
    }
  }
  return items;
}

std::string JoinName(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  return std::string(a) + "_" + std::string(b);
}

}  // namespace olm

