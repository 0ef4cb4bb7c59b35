// The real `quill` against what a hostile page can send and against pages that
// disagree on the signing settings: deeply nested JSON in every member is a JSON
// error and the service stays up; each request signs with its own settings, checked
// by the openssl command; key requests of GOST R 34.10-2012 through the service.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "quill/crypto/crypto_utils.h"
#include "tests/quill/service/quill_test_support.h"

namespace olm::test {
namespace {

using nlohmann::json;

// A body as raw text with the member `deepMember` replaced by 100,000 nested arrays.
std::string WithDeepMember(const json& body, const std::string& deepMember) {
  json copy = body;
  copy[deepMember] = "@DEEP@";
  std::string text = copy.dump();
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  return text.replace(text.find("\"@DEEP@\""), 8, deep);
}

// The request text of a key request answer ("" and a test failure when it is none).
std::string RequestOf(const TReply& reply) {
  const std::string prefix = "{\"result\": \"request_id=";
  const auto start = reply.Body.find(";request=");
  if (!reply.Body.starts_with(prefix) || start == std::string::npos) {
    ADD_FAILURE() << reply.Body;
    return {};
  }
  const auto from = start + 9;
  return reply.Body.substr(from, reply.Body.find(';', from) - from);
}

// `openssl req -verify -text` of a request text; fails the test unless it verifies.
std::string VerifiedRequestText(const std::string& request) {
  TTempDir dir;
  WriteFile(dir / "req.pem", "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "\n-----END CERTIFICATE REQUEST-----\n");
  std::string output;
  EXPECT_EQ(RunShell("openssl req -engine gost -verify -noout -text -in '" + (dir / "req.pem").string() + "'", &output),
            0)
      << output;
  EXPECT_NE(output.find("verify OK"), std::string::npos) << output;
  return output;
}

TEST(TQuillRequestsTest, DeepJsonInEveryMemberIsAJsonErrorAndTheServiceLives) {
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const json sign = {{"Params", kPlain2012}, {"Cert", CertBase64("user2012.pem")}, {"XMLData", XmlOf("")}};
  const json generate = {{"serialNumber", "S"}, {"params", ""},          {"certAttrs", "CN=x"},
                         {"enhancedKeyUsage", ""}, {"exportable", false}, {"keyLength", 256}};
  const json regenerate = {{"params", ""},       {"issuer", ""}, {"serialNumber", ""},
                           {"exportable", false}, {"cert", CertBase64("user2012.pem")}};
  const std::pair<const char*, const json*> actions[] = {
      {"Sign", &sign}, {"GenerateKeys", &generate}, {"ReGenerateKeys", &regenerate}};
  const std::string version = quill.Get(Target("GetVersion")).Body;
  for (const auto& [act, body] : actions) {
    for (const auto& member : body->items()) {
      SCOPED_TRACE(std::string(act) + " " + member.key());
      // text/plain: a simple cross-origin request that needs no preflight.
      const TReply reply =
          quill.Request(TScheme::Http, "POST", Target(act), WithDeepMember(*body, member.key()), "text/plain",
                        {{"Origin", "https://hostile.example"}});
      const TErrorAnswer error = ErrorOf(reply);
      EXPECT_EQ(error.Code, "4294967295");
      EXPECT_EQ(error.Message, "Ошибка разбора JSON: вложенность значений больше 64 уровней");
      EXPECT_EQ(quill.Get(Target("GetVersion")).Body, version);
    }
  }
  EXPECT_FALSE(quill.WaitExit(std::chrono::seconds(0)).has_value());
  // Nothing reached the adapter: the bodies were refused before any method ran.
  EXPECT_FALSE(quill.AdapterLoaded());

  // Deep nesting inside the texts is read without recursion: an XML document of
  // 100,000 nested elements signs its one item; broken ones are error answers.
  std::string deepXml;
  for (int i = 0; i < 100000; ++i) deepXml += "<a>";
  deepXml += DocItem("id=\"deep\"", "Глубоко");
  for (int i = 0; i < 100000; ++i) deepXml += "</a>";
  const TReply signedDeep = quill.PostJson(Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.pem"), deepXml));
  const json answer = json::parse(signedDeep.Body, nullptr, false);
  ASSERT_TRUE(answer.is_array() && answer.size() == 1) << signedDeep.Body.substr(0, 300);
  EXPECT_TRUE(VerifiedByOpenssl(answer[0]["sign"], "Глубоко", false));
  const std::pair<std::string, std::string> broken[] = {
      {std::string(100000, '<'), "Error loading XML"},
      {deepXml.substr(0, deepXml.size() / 2), "Error loading XML"},
  };
  for (const auto& [xml, message] : broken) {
    const TReply reply = quill.PostJson(Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.pem"), xml));
    EXPECT_NE(ErrorOf(reply).Message.find(message), std::string::npos) << reply.Body.substr(0, 300);
  }
  const TReply badCert = quill.PostJson(Target("Sign"), SignBody(kPlain2012, std::string(300000, '0'), "<a/>"));
  EXPECT_NE(ErrorOf(badCert).Code, "4294967295");  // the certificate decoder's system code
  EXPECT_EQ(quill.Get(Target("GetVersion")).Body, version);
}

TEST(TQuillRequestsTest, PagesWithDifferentSettingsEachSignInTheirOwnFormat) {
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const std::string text = "Платёжное поручение";
  struct TPage {
    const char* Origin;
    std::string Params;
    enum { Cms, Plain, Refused } Outcome;
  };
  const TPage pages[] = {
      {"https://bank.example", std::string("PKCS7_SIGN=1;PKCS7_INCLUDE_CERTIFICATE=1;") + kPlain2012, TPage::Cms},
      {"https://cades.example", std::string("CADES_SIGN_TYPE=CADES_BES;") + kPlain2012, TPage::Cms},
      {"https://plain.example", kPlain2012, TPage::Plain},
      // Default settings: the GOST R 34.11-94 hash does not fit the 2012 key.
      {"https://foreign.example", "", TPage::Refused},
  };
  auto signAs = [&](const TPage& page) {
    const TReply reply =
        quill.Request(TScheme::Http, "POST", Target("Sign"),
                      SignBody(page.Params, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", text))),
                      "application/json", {{"Origin", page.Origin}});
    const json answer = json::parse(reply.Body, nullptr, false);
    switch (page.Outcome) {
      case TPage::Refused:
        EXPECT_NE(ErrorOf(reply).Message.find("Ошибка криптографии"), std::string::npos) << reply.Body;
        return;
      case TPage::Cms:
        ASSERT_TRUE(answer.is_array() && answer.size() == 1) << reply.Body;
        EXPECT_TRUE(VerifiedCmsByOpenssl(answer[0]["sign"], text));
        return;
      case TPage::Plain:
        ASSERT_TRUE(answer.is_array() && answer.size() == 1) << reply.Body;
        EXPECT_EQ(DecodeBase64Lenient(answer[0]["sign"].get<std::string>()).size(), 64u);
        EXPECT_TRUE(VerifiedByOpenssl(answer[0]["sign"], text, false));
        return;
    }
  };
  // Interleaved one after another: the foreign page's settings never reach the others.
  for (int round = 0; round < 2; ++round) {
    for (const TPage& page : pages) {
      SCOPED_TRACE(std::string(page.Origin) + " round " + std::to_string(round));
      signAs(page);
    }
  }
  // And at the same time, from one thread per page.
  std::vector<std::thread> threads;
  for (const TPage& page : pages) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) signAs(page);
    });
  }
  for (auto& thread : threads) thread.join();
  // One provider per settings, each made once (the refusing one has none to keep).
  EXPECT_EQ(quill.CountCalls("CreateProvider"), 4);
}

TEST(TQuillRequestsTest, KeyRequestsAreGost2012OfTheAskedLengthAndReKeyingFollowsTheCertificate) {
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  struct TCase {
    json KeyLength;  // null: member absent
    const char* KeyAlgorithm;
    const char* SignatureAlgorithm;
  };
  const TCase cases[] = {
      {nullptr, "GOST R 34.10-2012 with 256 bit modulus", "GOST R 34.11-2012 (256 bit)"},
      {256, "GOST R 34.10-2012 with 256 bit modulus", "GOST R 34.11-2012 (256 bit)"},
      {512, "GOST R 34.10-2012 with 512 bit modulus", "GOST R 34.11-2012 (512 bit)"},
      {"512", "GOST R 34.10-2012 with 512 bit modulus", "GOST R 34.11-2012 (512 bit)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.KeyLength.dump());
    json body = {{"serialNumber", "K"}, {"params", ""}, {"certAttrs", "CN=Ключ"}, {"enhancedKeyUsage", ""},
                 {"exportable", false}};
    if (!c.KeyLength.is_null()) body["keyLength"] = c.KeyLength;
    const std::string text = VerifiedRequestText(RequestOf(quill.PostJson(Target("GenerateKeys"), body.dump())));
    EXPECT_NE(text.find(std::string("Public Key Algorithm: ") + c.KeyAlgorithm), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Signature Algorithm: GOST R 34.10-2012 with ") + c.SignatureAlgorithm),
              std::string::npos)
        << text;
  }
  for (const json& bad : {json(1024), json("256 "), json(256.5), json(true)}) {
    SCOPED_TRACE(bad.dump());
    const json body = {{"serialNumber", "K"}, {"params", ""},          {"certAttrs", "CN=x"},
                       {"enhancedKeyUsage", ""}, {"exportable", false}, {"keyLength", bad}};
    EXPECT_NE(ErrorOf(quill.PostJson(Target("GenerateKeys"), body.dump())).Message.find("Недопустимая длина ключа"),
              std::string::npos);
  }
  // Re-keying: the key algorithm of the certificate, whatever the body asks.
  const std::pair<const char*, const char*> certificates[] = {
      {"user2012.pem", "GOST R 34.10-2012 with 256 bit modulus"}, {"user2001.der", "GOST R 34.10-2001"}};
  for (const auto& [file, algorithm] : certificates) {
    SCOPED_TRACE(file);
    const json body = {{"params", ""},       {"issuer", ""},  {"serialNumber", ""},
                       {"exportable", true}, {"keyLength", 512}, {"cert", CertBase64(file)}};
    const std::string text = VerifiedRequestText(RequestOf(quill.PostJson(Target("ReGenerateKeys"), body.dump())));
    EXPECT_NE(text.find(std::string("Public Key Algorithm: ") + algorithm), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace olm::test
