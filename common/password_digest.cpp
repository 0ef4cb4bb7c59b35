#include "common/password_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm {

namespace {

// The provider's MD5, fetched once: a digest of the built-in handle looks the
// implementation up again at every call, which costs more than the digest of a
// short text (every server task carries one).
const EVP_MD* Md5() {
  struct TFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  static const std::unique_ptr<EVP_MD, TFree> fetched(EVP_MD_fetch(nullptr, "MD5", nullptr));
  return fetched ? fetched.get() : EVP_md5();
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, Md5(), nullptr) != 1)
    throw Exception("MD5 digest failed");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::string PasswordDigest(std::string_view password) {
  return "ver3:" + Md5Hex(platform::Utf8ToAnsi(password));
}

}  // namespace olm
