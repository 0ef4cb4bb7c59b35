// Consent through a key's PIN on the service's request path: the router hands the
// page's Origin to the PIN window (a scripted person here), one question covers the
// items of one Sign request, a declined question is the JSON error answer, and a
// service without a display refuses a PIN-protected key at once, in process and as
// the real headless `quill`.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "quill/service/quill_router.h"
#include "quill/service/sign_proc_cache.h"
#include "tests/quill/service/quill_test_support.h"

namespace olm::test {
namespace {

constexpr const char* kOrigin = "https://budget.example.test";
constexpr const char* kPkcs7 = "PKCS7_SIGN=1;PKCS7_INCLUDE_CERTIFICATE=1;HASH_ALG_ID=1.2.643.7.1.1.2.2";

TQuillRequest SignRequest(const std::string& cert, const std::string& xml, const std::string& origin) {
  TQuillRequest request;
  request.Method = "POST";
  request.Path = "/";
  request.Params = {{"act", "Sign"}};
  request.Body = SignBody(kPkcs7, CertBase64(cert), xml);
  request.Headers = {{"Host", "127.0.0.1:50003"}, {"Content-Length", std::to_string(request.Body.size())}};
  if (!origin.empty()) request.Headers.emplace_back("Origin", origin);
  request.LocalPort = 50003;
  return request;
}

class TPinConsentServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ProvisionedFolder(); }

  TQuillResponse Sign(IPinPrompt* prompt, const std::string& cert, const std::string& xml,
                      const std::string& origin = kOrigin) {
    const TQuillRouter router(FCache, TAccessPolicy(), prompt);
    return router.Handle(SignRequest(cert, xml, origin));
  }

  TAdapterRecord FRecord;
  TSignProcCache FCache;
  TScriptedPinPrompt FPrompt;
};

TEST_F(TPinConsentServiceTest, TheWindowGetsThePagesOriginTheOwnerAndTheCountAndOnePinSignsAllItems) {
  const TQuillResponse answer =
      Sign(&FPrompt, "user2012pin.der", XmlOf(DocItem("id=\"1\"", "Первый") + DocItem("id=\"2\"", "Второй")));
  const nlohmann::json items = nlohmann::json::parse(answer.Body);
  ASSERT_TRUE(items.is_array()) << answer.Body;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(VerifiedCmsByOpenssl(items[0]["sign"], "Первый"));
  EXPECT_TRUE(VerifiedCmsByOpenssl(items[1]["sign"], "Второй"));
  const std::vector<TPinQuestion> questions = FPrompt.Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].Origin, kOrigin);
  EXPECT_EQ(questions[0].Owner, kPinOwner);
  EXPECT_EQ(questions[0].ItemCount, 2u);
  for (const std::string& line : FRecord.Lines()) EXPECT_EQ(line.find(kTestPin), std::string::npos) << line;

  // A request without an Origin header (not from a page) says so: the origin is empty.
  Sign(&FPrompt, "user2012pin.der", XmlOf(DocItem("", "x")), "");
  ASSERT_EQ(FPrompt.Questions().size(), 2u);
  EXPECT_EQ(FPrompt.Questions()[1].Origin, "");
}

TEST_F(TPinConsentServiceTest, DeclinedAndWrongPinsAreErrorAnswersWithoutAnySignature) {
  struct TCase {
    EPinAnswer Answer;
    std::string Pin;
    std::string Text;
  };
  for (const TCase& c : {TCase{EPinAnswer::Cancelled, "", "отменён пользователем"},
                         TCase{EPinAnswer::Entered, "0000", "Неверный PIN-код"}}) {
    SCOPED_TRACE(c.Text);
    TScriptedPinPrompt prompt;
    prompt.Answer = c.Answer;
    prompt.Pin = c.Pin;
    const nlohmann::json error =
        nlohmann::json::parse(Sign(&prompt, "user2012pin.der", XmlOf(DocItem("", "a") + DocItem("", "b"))).Body);
    EXPECT_EQ(error.value("ErrorCode", ""), "4294967295");
    EXPECT_NE(error.value("ErrorMsg", "").find(c.Text), std::string::npos) << error.dump();
    EXPECT_EQ(prompt.Questions().size(), 1u);
  }
}

TEST_F(TPinConsentServiceTest, WithoutADisplayAPinKeyIsRefusedAtOnceAndOpenKeysStillSign) {
  const nlohmann::json error = nlohmann::json::parse(Sign(nullptr, "user2012pin.der", XmlOf(DocItem("", "a"))).Body);
  EXPECT_NE(error.value("ErrorMsg", "").find("нет дисплея"), std::string::npos) << error.dump();
  const nlohmann::json items = nlohmann::json::parse(Sign(nullptr, "user2012.der", XmlOf(DocItem("", "a"))).Body);
  ASSERT_TRUE(items.is_array()) << items.dump();
  EXPECT_TRUE(VerifiedCmsByOpenssl(items[0]["sign"], "a"));
}

TEST(TPinConsentHeadlessQuillTest, TheHeadlessServiceRefusesAPinKeyWithoutWaiting) {
  ProvisionedFolder();
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const auto started = std::chrono::steady_clock::now();
  const TReply reply = quill.Request(TScheme::Http, "POST", "/?act=Sign",
                                     SignBody(kPlain2012, CertBase64("user2012pin.der"), XmlOf(DocItem("", "a"))),
                                     "application/json", {{"Origin", kOrigin}});
  ExpectCommonHeaders(reply);
  const TErrorAnswer error = ErrorOf(reply);
  EXPECT_NE(error.Message.find("нет дисплея"), std::string::npos) << error.Message;
  // A behaviour check, not a timing one: nothing waits for a person who is not there.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(quill.CountCalls("AskPin olm-test-user2012pin 3"), 1);
}

}  // namespace
}  // namespace olm::test
