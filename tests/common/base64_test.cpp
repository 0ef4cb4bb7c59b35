#include "common/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace olm {
namespace {

// OpenSSL's coder as the reference: the one-pass coder must give its results.
std::string OpenSslEncode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST(Base64, EncodesAsOpenSslAndDecodesBackForEveryTailLength) {
  std::mt19937 random(7);
  for (size_t size = 0; size < 200; ++size) {
    const std::string bytes = RandomBytes(random, size);
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text, OpenSslEncode(bytes)) << size;
    EXPECT_EQ(DecodeBase64(text), bytes) << size;
  }
}

// Text that is not canonical keeps the lenient reading it always had: blanks and
// line breaks anywhere are dropped; a wrong length or a foreign character fails.
TEST(Base64, DecodesWhatTheLenientReaderAcceptsAndRefusesTheRest) {
  const struct {
    std::string_view Text;
    std::optional<std::string> Bytes;
  } cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QR==", "A"},  // bits beyond the last byte are ignored
      {"QU\r\nJD\tRE VG\n", "ABCDEF"},
      {" QQ= =", "A"},
      {"QUJ", std::nullopt},
      {"QUJDR", std::nullopt},
      {"QU*D", std::nullopt},
      {"QUJD\x80QUI=", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(DecodeBase64(text), bytes) << text;
}

// One wrong character anywhere in a long text is found, in whichever group.
TEST(Base64, AForeignCharacterAnywhereFailsTheWholeText) {
  std::mt19937 random(11);
  const std::string text = EncodeBase64(RandomBytes(random, 3000));
  for (size_t pos = 0; pos < text.size(); pos += 97) {
    std::string broken = text;
    broken[pos] = '#';
    EXPECT_EQ(DecodeBase64(broken), std::nullopt) << pos;
  }
}

}  // namespace
}  // namespace olm
