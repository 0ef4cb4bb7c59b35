/*
 * Splits a relative mask into one part per folder level and matches single names against a part.
 * SplitMask passes each part through CheckMaskPart, and the matcher relies on that check when it
 * looks for the end of a set without testing the result. Name and part are both folded to code
 * points first, so "?" takes one character, not one byte.
 */
#include "updater/engine/file_mask.h"

#include <optional>

#include "common/strings.h"
#include "updater/engine/file_name_case.h"

namespace olm {

namespace {

bool IsInvalidNameChar(char c) {
  // Without the unsigned cast, bytes of non-ASCII letters could be negative where char is signed
  // and would count as control characters.
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == ':';
}

// Index of the "]" closing the set that opens at `open`, or nullopt.
std::optional<size_t> SetEnd(const std::u32string& mask, size_t open) {
  size_t i = open + 1;
  if (i < mask.size() && mask[i] == U'!') ++i;
  // The first "]" closes the set even right after "[" or "[!": in "[]a]" the set ends at index 1
  // and "a]" is literal text.
  for (; i < mask.size(); ++i)
    if (mask[i] == U']') return i;
  return std::nullopt;
}

// Whether `c` belongs to the set between `open` ("[") and `close` ("]").
bool InSet(const std::u32string& mask, size_t open, size_t close, char32_t c) {
  size_t i = open + 1;
  const bool negate = i < close && mask[i] == U'!';
  if (negate) ++i;
  bool found = false;
  while (i < close) {
    // A range needs an end character before the "]". In "[a-c]" close is 4 and 1 + 2 < 4 holds; in
    // "[a-]" close is 3, so "a" and "-" are plain members.
    if (i + 2 < close && mask[i + 1] == U'-') {
      found = found || (c >= mask[i] && c <= mask[i + 2]);
      i += 3;
    } else {
      found = found || c == mask[i];
      ++i;
    }
  }
  // An empty set finds nothing, so "[]" matches no character and "[!]" matches any one.
  return found != negate;
}

// Matches one mask element at `m` against the character `c`; sets `next` to the
// element after it.
bool MatchOne(const std::u32string& mask, size_t m, char32_t c, size_t& next) {
  if (mask[m] == U'[') {
    const size_t close = *SetEnd(mask, m);  // CheckMaskPart guarantees the "]"
    next = close + 1;
    return InSet(mask, m, close, c);
  }
  next = m + 1;
  return mask[m] == U'?' || mask[m] == c;
}

// Glob matching with one backtracking point per "*" (the latest one suffices).
bool MatchFolded(const std::u32string& name, const std::u32string& mask) {
  size_t n = 0, m = 0;
  std::optional<size_t> starMask;
  size_t starName = 0;
  while (n < name.size()) {
    size_t next = 0;
    if (m < mask.size() && mask[m] == U'*') {
      starMask = ++m;
      starName = n;
    } else if (m < mask.size() && MatchOne(mask, m, name[n], next)) {
      m = next;
      ++n;
    } else if (starMask) {
      // The star first takes nothing and grows by one character at each mismatch. For "abab"
      // against "*ab", the mask runs out at n = 2; the retries start at n = 1, which fails, and at
      // n = 2, which matches to the end.
      m = *starMask;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

}  // namespace

void CheckMaskPart(std::string_view part) {
  bool valid = !part.empty();
  for (char c : part) valid = valid && !IsInvalidNameChar(c);
  if (valid) {
    const std::u32string mask = DecodeUtf8(part);
    for (size_t i = 0; valid && i < mask.size(); ++i) {
      if (mask[i] != U'[') continue;
      const auto close = SetEnd(mask, i);
      valid = close.has_value();
      // Jumping to the "]" keeps a "[" inside the set from being taken for a new opening.
      if (valid) i = *close;
    }
  }
  if (!valid) throw EArgumentException(kInvalidSearchPattern);
}

std::vector<std::string> SplitMask(std::string_view mask) {
  std::vector<std::string> parts;
  if (mask.empty()) return parts;
  const std::string normal = NormalizePath(mask);
  size_t start = 0;
  while (true) {
    const size_t end = normal.find(kPathDelim, start);
    parts.push_back(normal.substr(start, end == std::string::npos ? end : end - start));
    CheckMaskPart(parts.back());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool MatchesMask(std::string_view name, std::string_view part) {
  // The general matcher would insist on a dot here and miss a name such as "README".
  if (part == "*.*") return true;
  return MatchFolded(FoldFileName(name), FoldFileName(part));
}

}  // namespace olm
