#pragma once
#include <string>
#include <string_view>

namespace olm {

// "ver3:" + MD5 of the password's Windows-1251 bytes as 32 upper-case hex digits,
// as the application server computes it. Characters that the code page lacks
// become "?" first.
std::string PasswordDigest(std::string_view password);

// MD5 of raw bytes as 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

}  // namespace olm
