#pragma once
// Base64: the file pieces of "get_file" answers, signatures. Canonical text is
// coded here in one pass; other text is decoded by OpenSSL's coder.

#include <optional>
#include <string>
#include <string_view>

namespace olm {

// One line, padded with "=", no line breaks.
std::string EncodeBase64(std::string_view bytes);
// The same appended to `out`.
void AppendBase64(std::string& out, std::string_view bytes);
// Nothing when the text is not Base64 (blanks and line breaks are ignored).
std::optional<std::string> DecodeBase64(std::string_view text);
// Canonical text only (the alphabet in groups of four, padded with "=", nothing
// else); nothing for any other text, which DecodeBase64 may still read.
std::optional<std::string> DecodeCanonicalBase64(std::string_view text);

}  // namespace olm
