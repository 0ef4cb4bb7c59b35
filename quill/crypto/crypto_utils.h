#pragma once
// Byte and text helpers of the cryptography layer: hexadecimal text, the base64
// forms that certificates travel in, and UTF-16 texts of the adapter contract.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

using TBytes = std::vector<std::uint8_t>;

// Each byte as two upper-case digits, high nibble first, no separators; walks the
// bytes backwards when `reversed`.
std::string BytesToHex(std::span<const std::uint8_t> bytes, bool reversed = false);

// Decodes base64 text, skipping every character outside the alphabet (line breaks,
// blanks) and stopping at the first "=". Never fails; a dangling sextet is dropped.
TBytes DecodeBase64Lenient(std::string_view text);

// Standard base64 with padding; with `lineBreaks` a CR LF follows every 76
// characters that are followed by more text.
std::string EncodeBase64Text(std::span<const std::uint8_t> bytes, bool lineBreaks);

TBytes ToBytes(std::string_view text);

}  // namespace olm
