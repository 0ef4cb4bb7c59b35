#include "common/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

namespace olm {

std::string EncodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Blanks and line breaks are dropped; text without them is decoded in place.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::string stripped;
  if (std::any_of(text.begin(), text.end(), isBlank)) {
    stripped.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(stripped),
                 [&](char c) { return !isBlank(c); });
    text = stripped;
  }
  const std::string_view clean = text;
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(clean.data()),
                                     static_cast<int>(clean.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data bytes.
  size_t padding = 0;
  while (padding < 2 && padding < clean.size() && clean[clean.size() - 1 - padding] == '=')
    ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

}  // namespace olm
