#pragma once
// Base64 (OpenSSL's coder): the file pieces of "get_file" answers, signatures.

#include <optional>
#include <string>
#include <string_view>

namespace olm {

// One line, padded with "=", no line breaks.
std::string EncodeBase64(std::string_view bytes);
// Nothing when the text is not Base64 (blanks and line breaks are ignored).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace olm
