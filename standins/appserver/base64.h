#pragma once
// Base64 of the file pieces that "get_file" answers carry (OpenSSL's coder).

#include <optional>
#include <string>
#include <string_view>

namespace olm::appserver {

// One line, padded with "=", no line breaks.
std::string EncodeBase64(std::string_view bytes);
// Nothing when the text is not Base64 (blanks and line breaks are ignored).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace olm::appserver
