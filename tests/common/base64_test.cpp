#include "common/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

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

// Lengths around the 12-byte blocks of the vector coder and its scalar tail.
TEST(Base64, EncodesAsOpenSslAndDecodesBackForEveryTailLength) {
  std::mt19937 random(7);
  std::vector<size_t> sizes;
  for (size_t size = 0; size < 200; ++size) sizes.push_back(size);
  for (size_t size : {1000, 4095, 4096, 4097, 100000}) sizes.push_back(size);
  for (const size_t size : sizes) {
    const std::string bytes = RandomBytes(random, size);
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text, OpenSslEncode(bytes)) << size;
    EXPECT_EQ(DecodeBase64(text), bytes) << size;
    if (size > 0) {
      EXPECT_EQ(DecodeCanonicalBase64(text), bytes) << size;
    }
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

// Every byte outside the alphabet, at every place of the first 16-character
// blocks, makes the text not canonical; padding too, anywhere but at the end.
TEST(Base64, EveryForeignByteAtEveryPlaceIsNotCanonical) {
  std::mt19937 random(13);
  const std::string text = EncodeBase64(RandomBytes(random, 72));  // 96 characters
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    if (alphabet.find(static_cast<char>(byte)) != std::string_view::npos) continue;
    for (size_t pos = 0; pos < 48; ++pos) {
      std::string broken = text;
      broken[pos] = static_cast<char>(byte);
      EXPECT_EQ(DecodeCanonicalBase64(broken), std::nullopt) << byte << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace olm
