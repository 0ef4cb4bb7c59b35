// Certificate information objects: the cache and its keys, the attribute store, the
// base64 layout, and listing the user's "MY" store folder.

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "quill/crypto/certificate_info.h"
#include "tests/quill/crypto/crypto_test_support.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

using test::ProvisionedFolder;
using test::ReadBytes;

// Each call creates an information object anew, so what one test puts into the attribute store
// does not reach another.
PCertificateInfo InfoOf(const std::string& file) { return CreateCertificateInfo(ReadBytes(ProvisionedFolder() / file)); }

TEST(CertificateInfoTest, CachedReadingsAreStoredUnderTheirKeys) {
  const PCertificateInfo info = InfoOf("user2012.pem");
  TVariant value;
  // The key is absent until the getter has run once. The getter then both answers and stores the
  // value.
  EXPECT_FALSE(info->TryGetAttr("ISSUER_FULL_NAME", value));
  EXPECT_EQ(info->get_IssuerFullName(), "C=RU, O=Тестовый УЦ, CN=Olm Test CA");
  ASSERT_TRUE(info->TryGetAttr("ISSUER_FULL_NAME", value));
  EXPECT_EQ(value.ToString(), "C=RU, O=Тестовый УЦ, CN=Olm Test CA");

  // The result is dropped on purpose: the call is made to fill the store, where the value must
  // stay a Boolean and not become text.
  info->get_CanActAsEndEntry();
  ASSERT_TRUE(info->TryGetAttr("CAN_ACT_AS_ENDENTRY", value));
  EXPECT_EQ(value.Kind(), TVarKind::Boolean);
  EXPECT_FALSE(info->TryGetAttr("can_act_as_endentry", value));  // keys compare with case
}

TEST(CertificateInfoTest, AValuePlacedInAdvanceIsAnsweredInsteadOfTheReading) {
  const PCertificateInfo info = InfoOf("user2012.pem");
  info->SetAttr("ISSUER_SIGNTOOL", "КриптоПро CSP");
  EXPECT_EQ(info->get_IssuerSignTool(), "КриптоПро CSP");
  info->SetAttr("ISSUER_SIGNTOOL", "ViPNet");  // replaces
  EXPECT_EQ(info->get_IssuerSignTool(), "ViPNet");
  // A stored value wins even when its type is wrong: the getter raises a conversion error and does
  // not fall back to the certificate.
  info->SetAttr("CAN_ACT_AS_CA", "not a Boolean");
  EXPECT_THROW(info->get_CanActAsCA(), EConvertError);
  info->SetAttr("MY_OWN_KEY", 42);
  TVariant value;
  ASSERT_TRUE(info->TryGetAttr("MY_OWN_KEY", value));
  EXPECT_EQ(value.ToInt(), 42);
}

// Two different causes give the same text: user2001 has no authority key identifier, while the CA
// has one without the issuer's serial. The CA's key identifier is still answered, as 20 bytes in
// 40 digits.
TEST(CertificateInfoTest, NotSpecifiedWithoutAuthorityKeyIdentifierOrItsPart) {
  const PCertificateInfo noIdentifier = InfoOf("user2001.der");
  EXPECT_EQ(noIdentifier->get_IssuerCertSerialNumber(), "Not specified");
  EXPECT_EQ(noIdentifier->get_PublisherCertSerialNumber(), "Not specified");
  const PCertificateInfo ca = InfoOf("ca.pem");  // key identifier only
  EXPECT_EQ(ca->get_IssuerCertSerialNumber(), "Not specified");
  EXPECT_EQ(ca->get_PublisherCertSerialNumber().size(), 40u);
  EXPECT_EQ(InfoOf("user2012.pem")->get_IssuerCertSerialNumber(), "01");
}

TEST(CertificateInfoTest, Base64HasALineBreakAfterEvery76Characters) {
  const PCertificateInfo info = InfoOf("user2012.pem");
  const std::string text = info->GetBase64();
  std::string joined;
  size_t start = 0;
  // Each step moves past the two characters of the break, leaving start at the last line, which
  // has no break after it.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_EQ(end - start, 76u);
    joined += text.substr(start, end - start);
  }
  // Without any break the loop would have checked nothing, so this makes sure that it ran.
  EXPECT_GT(start, 0u);
  EXPECT_LE(text.size() - start, 76u);
  EXPECT_FALSE(text.ends_with("\r\n"));
  joined += text.substr(start);
  EXPECT_EQ(DecodeBase64Lenient(joined), ReadBytes(ProvisionedFolder() / "user2012.der"));
  EXPECT_EQ(info->GetBytes(), ReadBytes(ProvisionedFolder() / "user2012.der"));
}

TEST(CertificateInfoTest, ListsTheStoreInFileNameOrderSkippingOtherFiles) {
  ProvisionedFolder();  // fills the store (also when this test runs on its own)
  const std::filesystem::path store = SystemStoreFolder("MY");
  // The prefix 15- sorts between the first two certificates, so the listing has to go on after a
  // file it cannot decode.
  test::WriteFile(store / "15-readme.txt", "not a certificate");
  std::vector<PCertificateInfo> list;
  TCryptoLogin::GetCertificates(list);
  // Removed before the assertions, because a failing ASSERT leaves the test and the file would
  // stay in the store that other tests use.
  std::filesystem::remove(store / "15-readme.txt");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->get_SerialNumber(), "0080FF");  // 10-user2001.pem
  EXPECT_EQ(list[1]->get_SerialNumber(), "0A0201");  // 20-user2012.cer (DER)
  EXPECT_EQ(list[1]->GetBytes(), ReadBytes(ProvisionedFolder() / "user2012.der"));
  EXPECT_EQ(list[2]->get_SerialNumber(), "0A0301");  // 30-user2012pin.cer, its key behind a PIN
}

TEST(CertificateInfoTest, AnEmptyOrMissingStoreGivesAnEmptyList) {
  // Provisioning happens once per program, so it must come before XDG_DATA_HOME is redirected.
  // Otherwise the shared store could be made in the temporary folder and vanish with it.
  ProvisionedFolder();
  test::TTempDir home;
  test::TScopedEnv data("XDG_DATA_HOME", home.Path().string());
  EXPECT_TRUE(ListSystemCertificates().empty());
  // The first check ran with no folder at all, the second runs with an empty one.
  std::filesystem::create_directories(SystemStoreFolder("MY"));
  EXPECT_TRUE(ListSystemCertificates().empty());
}

}  // namespace
}  // namespace olm
