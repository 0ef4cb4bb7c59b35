// Keys protected by a PIN: the processors open them only through the request's
// consent, which asks the (scripted) person once per request with the page's
// origin, the certificate's owner and the number of items; a wrong PIN, a declined
// question and a service without a display each fail with the adapter's error, and
// the PIN never reaches the adapter's call record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/code_page.h"
#include "quill/crypto/tiv_crypto_lib.h"
#include "quill/crypto/tiv_crypto_procs.h"
#include "tests/quill/crypto/crypto_test_support.h"

namespace olm {
namespace {

using test::Cert;
using test::kPinContainer;
using test::kPinOwner;
using test::kTestPin;
using test::ProvisionedFolder;
using test::ReadBytes;

// Shared by the tests as the request's origin; the first test expects it back unchanged in the
// question put to the person.
constexpr const char* kOrigin = "https://budget.example.test";
constexpr std::uint32_t kWrongPinCode = 0x8010006B;
// Expected in three situations: the prompt answers NoDisplay, the consent was made with a null
// prompt, or the signature is given no consent at all.
constexpr std::uint32_t kSilentCode = 0x80090022;

// XDG_DATA_HOME must be set before this is called, since std::getenv returns null for an unset
// variable and a path cannot be built from null.
std::filesystem::path KeysFolder() { return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "olm" / "keys"; }


class TPinConsentTest : public ::testing::Test {
 protected:
  // gtest builds the fixture's members first and calls SetUp afterwards, so FProc already exists
  // here. The returned folder is dropped; the call is made for its effect.
  void SetUp() override { ProvisionedFolder(); }

  // A PKCS #7 signature of FData with the PIN key, through `consent`.
  TBytes SignWithPinKey(TKeyConsent* consent) {
    // The `true` says that FData is the content itself and not a ready hash of it.
    return FProc->Sign(FData, Cert("user2012pin.pem"), true, consent);
  }
  // The adapter's error of a failed signature with the PIN key.
  ECryptoProvException SignFailure(TKeyConsent* consent) {
    // Only the adapter's error is caught, and it is returned by value so that the caller can check
    // code and text. ADD_FAILURE does not leave the function, hence the placeholder with code 0,
    // which matches none of the expected codes.
    try {
      SignWithPinKey(consent);
    } catch (const ECryptoProvException& e) {
      return e;
    }
    ADD_FAILURE() << "the signature was made";
    return ECryptoProvException("", 0, "");
  }
  // The signature is detached, so the content goes to openssl as a second file. Both files are
  // overwritten by each call, which lets a loop call this once per signature.
  void ExpectCmsVerifies(const TBytes& signature) {
    test::WriteBytes(FDir / "sig.p7s", signature);
    test::WriteBytes(FDir / "content.bin", FData);
    std::string output;
    EXPECT_EQ(test::RunShell("openssl cms -engine gost -verify -binary -inform DER -in '" + (FDir / "sig.p7s").string() +
                                 "' -content '" + (FDir / "content.bin").string() + "' -CAfile '" +
                                 (ProvisionedFolder() / "ca.pem").string() + "' -purpose any -out /dev/null",
                             &output),
              0)
        << output;
  }
  // Sees only what has been recorded so far, so it belongs at the end of a test, after the calls
  // that used the PIN.
  void ExpectPinNotRecorded() {
    for (const std::string& line : FRecord.Lines()) EXPECT_EQ(line.find(kTestPin), std::string::npos) << line;
  }

  test::TTempDir FDir;
  test::TAdapterRecord FRecord;
  test::TScriptedPinPrompt FPrompt;
  // Must stay declared before FProc: members are initialised in declaration order and FProc's
  // initialiser takes the address of this list. The hash is named because the default one is
  // refused for a 2012 key.
  const TSignSettings FSettings{"PKCS7_SIGN=1", "PKCS7_INCLUDE_CERTIFICATE=1", "HASH_ALG_ID=1.2.643.7.1.1.2.2"};
  const PCryptoSignProc FProc = NewSignProc(&FSettings);
  const TBytes FData = ToBytes("Платёжное поручение № 17\n");
};

TEST_F(TPinConsentTest, TheRightPinSignsAndOneRequestAsksOnceNamingOriginOwnerAndCount) {
  TKeyConsent consent(&FPrompt, kOrigin, 3);
  // One consent serves all three signatures. The answer to the first question has to carry over to
  // items two and three, or the prompt would hold three questions instead of one.
  for (int item = 0; item < 3; ++item) ExpectCmsVerifies(SignWithPinKey(&consent));
  const std::vector<TPinQuestion> questions = FPrompt.Questions();
  // ASSERT and not EXPECT, because the checks below index the first question.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].Origin, kOrigin);
  EXPECT_EQ(questions[0].Owner, kPinOwner);
  EXPECT_EQ(questions[0].Container, kPinContainer);
  EXPECT_EQ(questions[0].ItemCount, 3u);
  EXPECT_EQ(questions[0].Use, EKeyUse::Sign);

  // The next request has its own consent: the PIN is asked again.
  TKeyConsent next(&FPrompt, "https://other.example.test", 1);
  ExpectCmsVerifies(SignWithPinKey(&next));
  ASSERT_EQ(FPrompt.Questions().size(), 2u);
  EXPECT_EQ(FPrompt.Questions()[1].Origin, "https://other.example.test");
  ExpectPinNotRecorded();
}

TEST_F(TPinConsentTest, AnOpenKeySignsWithoutAsking) {
  // The consent could ask, as it has a working prompt; an empty question list therefore shows that
  // the key itself needed no PIN.
  TKeyConsent consent(&FPrompt, kOrigin, 1);
  FProc->Sign(FData, Cert("user2012.pem"), true, &consent);
  EXPECT_TRUE(FPrompt.Questions().empty());
}

TEST_F(TPinConsentTest, EveryRefusalIsTheAdaptersErrorAndSignsNothing) {
  struct TCase {
    const char* Name;
    EPinAnswer Answer;
    std::string Pin;
    bool WithPrompt;
    std::uint32_t Code;
    std::string Text;
    bool Asked;
  };
  // The last two rows share code and text but differ in Asked: with NoDisplay the prompt is called
  // and gives up, while without a prompt nobody is called, even though the row holds the right
  // PIN.
  const TCase cases[] = {
      {"wrong PIN", EPinAnswer::Entered, "87654321", true, kWrongPinCode, "Неверный PIN-код", true},
      {"cancelled", EPinAnswer::Cancelled, "", true, kCryptoErrorCancel, "отменён пользователем", true},
      {"no display", EPinAnswer::NoDisplay, "", true, kSilentCode, "нет дисплея", true},
      {"headless service", EPinAnswer::Entered, kTestPin, false, kSilentCode, "нет дисплея", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh prompt and consent for each row keep the question count at 0 or 1 and keep one row's
    // answer from serving the next.
    test::TScriptedPinPrompt prompt;
    prompt.Answer = c.Answer;
    prompt.Pin = c.Pin;
    TKeyConsent consent(c.WithPrompt ? &prompt : nullptr, kOrigin, 1);
    const ECryptoProvException error = SignFailure(&consent);
    EXPECT_EQ(error.ErrorCode(), c.Code);
    EXPECT_NE(error.Message().find("Ошибка криптографии. Подпись данных"), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find(c.Text), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find(kPinOwner), std::string::npos) << error.Message();
    EXPECT_EQ(prompt.Questions().size(), c.Asked ? 1u : 0u);
  }
  // Without any consent (a caller outside a request) nobody is asked either.
  EXPECT_EQ(SignFailure(nullptr).ErrorCode(), kSilentCode);
  // A wrong PIN does not spoil the next request.
  TKeyConsent consent(&FPrompt, kOrigin, 1);
  ExpectCmsVerifies(SignWithPinKey(&consent));
  ExpectPinNotRecorded();
}

TEST_F(TPinConsentTest, ARequestForThePinKeysCertificateAsksAndProtectsTheNewKeyWithThePin) {
  // The fourth argument is the use shown in the question; left out, as in the signing tests, it is
  // EKeyUse::Sign.
  TKeyConsent consent(&FPrompt, kOrigin, 1, EKeyUse::CertRequest);
  TCryptoCertRequest request;
  ASSERT_TRUE(NewCertProc()->ReGenerateKeys(ReadBytes(ProvisionedFolder() / "user2012pin.pem"), false, request,
                                            &consent));
  ASSERT_EQ(FPrompt.Questions().size(), 1u);
  EXPECT_EQ(FPrompt.Questions()[0].Use, EKeyUse::CertRequest);
  EXPECT_EQ(FPrompt.Questions()[0].Owner, kPinOwner);

  const std::filesystem::path container = KeysFolder() / request.KeyContainer;
  // Both files are needed together: a container that has the "pin" marker but no public key is not
  // found when signing.
  EXPECT_TRUE(std::filesystem::exists(container / "pin"));
  EXPECT_TRUE(std::filesystem::exists(container / "public.pem"));
  const std::string key = "'" + (container / "key.pem").string() + "'";
  std::string output;
  // The pipeline's status is that of grep, which is 0 only if at least one line mentions scrypt,
  // the derivation of the encryption key from the PIN.
  EXPECT_EQ(test::RunShell("openssl asn1parse -in " + key + " | grep -c scrypt", &output), 0) << output;
  EXPECT_EQ(test::RunShell("openssl pkey -engine gost -in " + key + " -passin pass:" + kTestPin + " -noout", &output),
            0)
      << output;
  // Without this the check above would prove little, since openssl also opens an unencrypted key
  // when a pass phrase is given.
  EXPECT_NE(test::RunShell("openssl pkey -engine gost -in " + key + " -passin pass:0000 -noout", &output), 0);

  // Declined: no request, no new container.
  test::TScriptedPinPrompt declining;
  declining.Answer = EPinAnswer::Cancelled;
  TKeyConsent declined(&declining, kOrigin, 1, EKeyUse::CertRequest);
  // Counts every entry of the key store, names starting with "." included, so a half-written
  // container would show up too.
  const auto containers = [] {
    return std::distance(std::filesystem::directory_iterator(KeysFolder()), std::filesystem::directory_iterator());
  };
  // Taken after the successful request, so its new container is already part of the number.
  const auto before = containers();
  EXPECT_THROW(NewCertProc()->ReGenerateKeys(ReadBytes(ProvisionedFolder() / "user2012pin.pem"), false, request,
                                             &declined),
               ECryptoProvException);
  EXPECT_EQ(containers(), before);
  ExpectPinNotRecorded();
}

}  // namespace
}  // namespace olm
