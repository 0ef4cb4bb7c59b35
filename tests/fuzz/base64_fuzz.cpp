// The Base64 coder, against OpenSSL's: the input's bytes encode as OpenSSL
// encodes them and decode back; read as text, the input is canonical exactly when
// it is the alphabet in groups of four with "=" padding only at its end, and then
// decodes to what OpenSSL makes of it. The vector and scalar paths meet inside
// every input longer than one block.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsCanonical(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  return text.substr(0, text.size() - padding).find_first_not_of(kAlphabet) == std::string_view::npos;
}

std::string OpenSslEncode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = olm::EncodeBase64(input);
  if (text != OpenSslEncode(input) || olm::DecodeBase64(text) != input) std::abort();

  const std::optional<std::string> decoded = olm::DecodeCanonicalBase64(input);
  if (decoded.has_value() != IsCanonical(input)) std::abort();
  if (decoded) {
    std::string reference(size / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(reference.data()),
                                       data, static_cast<int>(size));
    if (length < 0) std::abort();
    const std::size_t padding = input.ends_with("==") ? 2 : input.ends_with('=') ? 1 : 0;
    reference.resize(static_cast<std::size_t>(length) - padding);
    if (*decoded != reference) std::abort();
  }
  return 0;
}
