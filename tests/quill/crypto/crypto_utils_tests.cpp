#include "quill/crypto/crypto_utils.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

// Canonical text takes the block decoder, anything else the lenient reading; both
// must give what the lenient reading gives.
TEST(DecodeBase64Lenient, CanonicalAndOtherTextDecodeAlike) {
  struct TCase {
    std::string_view Text;
    std::string_view Bytes;
  };
  const TCase cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QUJDREU=", "ABCDE"},
      {"QR==", "A"},                    // bits left over after the last byte
      {"QUJD\r\nREVG", "ABCDEF"},       // line breaks are skipped
      {" Q U J D ", "ABC"},             // so are blanks
      {"QUJDRA", "ABCD"},               // no padding
      {"QQ==QUJD", "A"},                // everything after the first "=" is ignored
      {"QUJ", "AB"},                    // a dangling sextet is dropped
      {"Q", ""},
      {"QU*JD", "ABC"},                 // characters outside the alphabet are skipped
      {"0J/RgNC40LLQtdGC", "Привет"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(DecodeBase64Lenient(c.Text), ToBytes(c.Bytes)) << c.Text;
  // Long canonical text, which the block decoder takes in whole blocks.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
  EXPECT_EQ(DecodeBase64Lenient(EncodeBase64Text(ToBytes(bytes), false)), ToBytes(bytes));
  EXPECT_EQ(DecodeBase64Lenient(EncodeBase64Text(ToBytes(bytes), true)), ToBytes(bytes));
}

}  // namespace
}  // namespace olm
