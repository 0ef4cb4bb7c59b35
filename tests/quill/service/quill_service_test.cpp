// The real `quill` over HTTP and HTTPS: every action, the routing rules, every
// error path, verified signatures, the processor cache, start failures and the
// safe forms (TLS versions, the Host check, allowed origins).

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/file_version_info.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "quill/crypto/certificate_info.h"
#include "quill/crypto/crypto_utils.h"
#include "quill/service/access_policy.h"
#include "tests/quill/service/quill_test_support.h"

namespace olm::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A start description with `edit` applied to the defaults.
template <class TEdit>
TQuillStart StartWith(TEdit edit) {
  // The edit works in place on a fresh default start, so a test names just the settings it changes
  // and cannot disturb another test's process.
  TQuillStart start;
  edit(start);
  return start;
}

// The fallback answer, with a capital "Ok": unknown or missing `act` values and methods such as
// OPTIONS or PUT get it. The `test` action answers a lower-case "ok" instead, so the two are not
// interchangeable in comparisons.
std::string OkAnswer() { return "{\"result\": \"Ok\"}"; }

// The expected version is read from the binary under test, so a version change needs no edit here.
std::string VersionAnswer(const TQuillProcess& quill) {
  return "{\"result\": \"" + TFileVersionInfo::GetFileVerStr(quill.Binary(), true) + "\"}";
}

// One plain-format Sign of `text` as data; returns the signature.
std::string SignOne(const TQuillProcess& quill, const std::string& params, const std::string& text,
                    TScheme scheme = TScheme::Http) {
  // The certificate is fixed to the 2012 one, so `params` must choose a hash that fits its key, as
  // kPlain2012 does; empty params would bring an error answer and a test failure here.
  const TReply reply = quill.PostJson(
      Target("Sign"), SignBody(params, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", text))), scheme);
  // Parsing with exceptions off turns a body that is not JSON into a discarded value, which fails
  // the array check below and is reported with its text instead of throwing.
  const json answer = json::parse(reply.Body, nullptr, false);
  if (!answer.is_array() || answer.size() != 1) {
    ADD_FAILURE() << reply.Body;
    return {};
  }
  return answer[0]["sign"].get<std::string>();
}

// `exportable` is a json value rather than a bool so that a test can send the string "true" or the
// number 1 as well as the literal.
std::string GenerateKeysBody(const std::string& serial, const std::string& attrs, const json& exportable) {
  return json{{"serialNumber", serial},
              {"params", ""},
              {"certAttrs", attrs},
              {"enhancedKeyUsage", "1.3.6.1.5.5.7.3.2"},
              {"exportable", exportable}}
      .dump();
}

// One service process is shared by the whole suite, which saves a start per test. Its adapter log
// therefore grows from test to test, so tests here must not rely on total call counts; those that
// count calls, change settings or stop the service start a process of their own.
class TQuillServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FQuill = new TQuillProcess();
    ASSERT_TRUE(FQuill->WaitReady());
  }
  static void TearDownTestSuite() {
    delete FQuill;
    FQuill = nullptr;
  }
  static TQuillProcess& Quill() { return *FQuill; }

  static TQuillProcess* FQuill;
};
TQuillProcess* TQuillServiceTest::FQuill = nullptr;

TEST_F(TQuillServiceTest, EveryActionAnswersOverHttpAndHttps) {
  // The expected list is compared as raw text, so both the order of the three certificates and the
  // absence of spaces after the commas are part of the check.
  const std::string certificates =
      "[\"" + CertBase64("user2001.der") + "\",\"" + CertBase64("user2012.der") + "\",\"" +
      CertBase64("user2012pin.der") + "\"]";
  for (const TScheme scheme : {TScheme::Http, TScheme::Https}) {
    SCOPED_TRACE(scheme == TScheme::Http ? "HTTP" : "HTTPS");
    const TReply version = Quill().Get(Target("GetVersion"), scheme);
    ExpectCommonHeaders(version);
    EXPECT_EQ(version.Body, VersionAnswer(Quill()));
    EXPECT_NE(version.Body.find("2."), std::string::npos) << version.Body;

    EXPECT_EQ(Quill().Get(Target("test"), scheme).Body, "{\"result\": \"ok\"}");
    EXPECT_EQ(Quill().Get(Target("getSystemCertificates"), scheme).Body, certificates);
    EXPECT_EQ(Quill().Get(Target("Nothing"), scheme).Body, OkAnswer());

    const std::string signature = SignOne(Quill(), kPlain2012, "Документ", scheme);
    EXPECT_TRUE(VerifiedByOpenssl(signature, "Документ", false));

    // The given serial number comes back as request_id. The request starts with "MI" because it is
    // Base64 of DER: those letters decode to the byte 0x30, the SEQUENCE tag, and a high half-byte
    // 8, which begins a long-form length.
    const TReply keys = Quill().PostJson(Target("GenerateKeys"), GenerateKeysBody("REQ-9", "CN=Тест", false), scheme);
    ExpectCommonHeaders(keys);
    EXPECT_TRUE(keys.Body.starts_with("{\"result\": \"request_id=REQ-9;request=MI")) << keys.Body;
    EXPECT_TRUE(keys.Body.ends_with(";\"}")) << keys.Body;
    EXPECT_NE(keys.Body.find(";keyContainer="), std::string::npos) << keys.Body;

    // An empty issuer and serial number are accepted: the certificate in `cert` is enough for
    // re-keying. The request id is not predicted, so just the start of the answer is compared.
    const json again{{"params", ""}, {"issuer", ""}, {"serialNumber", ""}, {"exportable", false},
                     {"cert", CertBase64("user2012.der")}};
    const TReply regenerated = Quill().PostJson(Target("ReGenerateKeys"), again.dump(), scheme);
    EXPECT_TRUE(regenerated.Body.starts_with("{\"result\": \"request_id=")) << regenerated.Body;
    // The search is for the four characters \r\n as JSON escapes them, not for real line breaks: a
    // request wrapped into lines would show up this way inside the answer.
    EXPECT_EQ(regenerated.Body.find("\\r\\n"), std::string::npos) << regenerated.Body;
  }
}

TEST_F(TQuillServiceTest, EachPortSpeaksOnlyItsProtocolAndTlsStartsAtVersion12) {
  const int http = Quill().Port(TScheme::Http);
  const int https = Quill().Port(TScheme::Https);
  // The widest version range is offered, so the failure comes from the port not speaking TLS and
  // not from a version mismatch.
  EXPECT_FALSE(TlsHandshake(http, TLS1_2_VERSION, TLS1_3_VERSION));
  // The Host header is the right one for this port. Even a request refused for its Host gets
  // status 200, so the lack of a 200 shows that the plain text was not handled as HTTP at all.
  const std::string plainOnTls =
      RawExchange(https, "GET /?act=GetVersion HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(https) + "\r\n\r\n");
  EXPECT_EQ(plainOnTls.find("HTTP/1.1 200"), std::string::npos) << plainOnTls;

  // Equal minimum and maximum pin the handshake to a single version, so each of these four lines
  // tests one version without falling back to another.
  EXPECT_TRUE(TlsHandshake(https, TLS1_2_VERSION, TLS1_2_VERSION));
  EXPECT_TRUE(TlsHandshake(https, TLS1_3_VERSION, TLS1_3_VERSION));
  EXPECT_FALSE(TlsHandshake(https, TLS1_VERSION, TLS1_VERSION));
  EXPECT_FALSE(TlsHandshake(https, TLS1_1_VERSION, TLS1_1_VERSION));
}

TEST_F(TQuillServiceTest, PreflightAndOtherMethodsAnswerOkOnAnyPath) {
  const std::vector<std::pair<std::string, std::string>> preflight{{"Origin", "https://web.example"},
                                                                   {"Access-Control-Request-Method", "POST"},
                                                                   {"Access-Control-Request-Headers", "content-type"}};
  for (const char* method : {"OPTIONS", "PUT", "DELETE", "PATCH"}) {
    // Two of the paths carry a valid `act`. The expected answer is still the plain "Ok", which
    // shows that these methods never reach the action, not even GetVersion.
    for (const char* path : {"/", "/some/where?act=Sign", "/x?act=GetVersion"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const TReply reply = Quill().Request(TScheme::Http, method, path, {}, {}, preflight);
      ExpectCommonHeaders(reply);
      EXPECT_EQ(reply.Body, OkAnswer());
      EXPECT_FALSE(reply.HasHeader("Access-Control-Allow-Private-Network"));
    }
  }
  // Without a list of origins every origin may reach the private network.
  auto withPna = preflight;
  // The permission header is an answer to this request header: the loop above did not send it and
  // expects no permission in return.
  withPna.emplace_back("Access-Control-Request-Private-Network", "true");
  const TReply pna = Quill().Request(TScheme::Http, "OPTIONS", "/", {}, {}, withPna);
  EXPECT_EQ(pna.Header("Access-Control-Allow-Private-Network"), "true");
}

TEST_F(TQuillServiceTest, DispatchOnActByExactValueWithTheNameInAnyCase) {
  const std::string version = VersionAnswer(Quill());
  struct TCase {
    const char* Method;
    const char* Target;
    const char* ContentType;
    std::string Body;
    std::string Answer;
  };
  // The value of `act` is compared exactly ("getversion" falls through to "Ok") while its name may
  // be in any case ("ACT", "Act"). A POST with an empty body, or with form fields for Sign, gives
  // an empty answer and not an error. A form body can also supply `act` itself, as the last case
  // shows.
  const TCase cases[] = {
      {"GET", "/?act=sign", "", "", OkAnswer()},
      {"GET", "/?act=getversion", "", "", OkAnswer()},
      {"GET", "/", "", "", OkAnswer()},
      {"GET", "/deep/path/page.html?ACT=GetVersion", "", "", version},
      {"GET", "/?Act=GetVersion&other=1", "", "", version},
      {"POST", "/?act=Sign", "application/json", "", ""},
      {"POST", "/?act=GenerateKeys", "application/json", "", ""},
      {"POST", "/?act=ReGenerateKeys", "text/plain", "", ""},
      {"POST", "/?act=GetVersion", "application/json", "{\"ignored\": true}", version},
      {"POST", "/?act=Sign", "application/x-www-form-urlencoded", "Params=a&Cert=b&XMLData=c", ""},
      {"POST", "/", "application/x-www-form-urlencoded", "act=GetVersion", version},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Target + " " + c.Body);
    const TReply reply = Quill().Request(TScheme::Http, c.Method, c.Target, c.Body, c.ContentType);
    ExpectCommonHeaders(reply);
    EXPECT_EQ(reply.Body, c.Answer);
  }
}

TEST_F(TQuillServiceTest, EveryFailureIsTheErrorAnswer) {
  const std::string cert = CertBase64("user2012.pem");
  const std::string xml = XmlOf(DocItem("id=\"1\"", "x"));
  // The code of a certificate that does not decode, as the decoder raises it.
  std::string badCertCode;
  // The same decoder is run here on the same input, so the expected code follows the decoder and
  // is not written out. The cast gives the unsigned decimal form used in the answers: a code of -1
  // would read 4294967295.
  try {
    CreateCertificateInfo(DecodeBase64Lenient("AAAA"));
  } catch (const EOSError& e) {
    badCertCode = std::to_string(static_cast<std::uint32_t>(e.ErrorCode()));
  }
  // Had the decoder not thrown, the code would be empty and the certificate case below would
  // compare against nothing meaningful.
  ASSERT_FALSE(badCertCode.empty());
  // This is 2^32 - 1, or -1 read as an unsigned 32-bit number: the code in answers for failures
  // that carry no system error code.
  const std::string notOs = "4294967295";
  struct TCase {
    const char* Name;
    const char* Act;
    std::string Body;
    std::string Code;
    std::string Message;  // a part of the message
  };
  // Each "no ..." case leaves out one member and expects its quoted name in the message. The
  // isHash cases show that an unknown word and an empty value are both errors, although leaving
  // the attribute out is allowed.
  const TCase cases[] = {
      {"not JSON", "Sign", "Params=1", notOs, "не является объектом JSON"},
      {"JSON array", "Sign", "[1, 2]", notOs, "не является объектом JSON"},
      {"JSON string", "GenerateKeys", "\"text\"", notOs, "не является объектом JSON"},
      {"no Params", "Sign", json{{"Cert", cert}, {"XMLData", xml}}.dump(), notOs, "\"Params\""},
      {"no Cert", "Sign", json{{"Params", kPlain2012}, {"XMLData", xml}}.dump(), notOs, "\"Cert\""},
      {"no XMLData", "Sign", json{{"Params", kPlain2012}, {"Cert", cert}}.dump(), notOs, "\"XMLData\""},
      {"certificate", "Sign", SignBody(kPlain2012, "AAAA", xml), badCertCode, "System Error"},
      {"XML", "Sign", SignBody(kPlain2012, cert, "<docs><doc>"), notOs, "Error loading XML:\n"},
      {"isHash word", "Sign", SignBody(kPlain2012, cert, XmlOf("<doc isHash=\"maybe\"/>")), notOs,
       "'maybe' is not a valid boolean value"},
      {"isHash empty", "Sign", SignBody(kPlain2012, cert, XmlOf("<doc isHash=\"\"/>")), notOs,
       "'' is not a valid boolean value"},
      {"no exportable", "GenerateKeys",
       json{{"serialNumber", "1"}, {"params", ""}, {"certAttrs", "CN=a"}, {"enhancedKeyUsage", ""}}.dump(), notOs,
       "\"exportable\""},
      {"no cert", "ReGenerateKeys",
       json{{"params", ""}, {"issuer", ""}, {"serialNumber", ""}, {"exportable", true}}.dump(), notOs, "\"cert\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReply reply = Quill().PostJson(Target(c.Act), c.Body);
    ExpectCommonHeaders(reply);
    const TErrorAnswer error = ErrorOf(reply);
    EXPECT_EQ(error.Code, c.Code);
    EXPECT_NE(error.Message.find(c.Message), std::string::npos) << error.Message;
    // Messages may contain a bare \n, as the XML case expects, but not the pair \r\n.
    EXPECT_EQ(error.Message.find("\r\n"), std::string::npos) << error.Message;
  }
}

TEST_F(TQuillServiceTest, SignEchoesTheAttributesInOrderAndEverySignatureVerifies) {
  const std::string hash = Gost2012Hash("Хеш уже посчитан");
  // This item is put together by hand instead of with DocItem. Its text is not taken as data to
  // sign: the table below expects a signature over empty content, the same as for item 6, which
  // has no child at all.
  const std::string plainText = "<doc id=\"5\"><stringForSign>" + EncodeBase64Text(ToBytes("x"), false) +
                                "</stringForSign></doc>";
  // The items cover entities in attributes, isHash before and after id, its spellings "false",
  // "TRUE" and "0", and an item nested in a group. All six must come back in document order.
  const std::string xml = XmlOf(DocItem("id=\"1\" name=\"a&amp;b &quot;q&quot;\"", "Первый документ") +
                                DocItem("isHash=\"false\" id=\"2\"", "Второй") +
                                DocItem("id=\"3\" isHash=\"TRUE\"", hash) +
                                "<group>" + DocItem("id=\"4\" isHash=\"0\"", "Вложенный") + "</group>" + plainText +
                                "<doc id=\"6\"/>");
  const TReply reply = Quill().PostJson(Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.der"), xml));
  ExpectCommonHeaders(reply);
  // Attribute order is checked on the raw text because nlohmann's json sorts object keys and would
  // lose it. The value a&amp;b &quot;q&quot; is first decoded from XML to a&b "q" and then has its
  // quotes escaped for JSON. The signature follows the copied attributes.
  EXPECT_TRUE(reply.Body.starts_with("[{\"id\":\"1\",\"name\":\"a&b \\\"q\\\"\",\"sign\":\"")) << reply.Body;
  EXPECT_NE(reply.Body.find("},{\"isHash\":\"false\",\"id\":\"2\",\"sign\":\""), std::string::npos) << reply.Body;
  EXPECT_EQ(reply.Body.find_first_of("\r\n"), std::string::npos);
  EXPECT_TRUE(reply.Body.ends_with("\"}]"));

  const json answer = json::parse(reply.Body);
  ASSERT_EQ(answer.size(), 6u);
  // The content each signature must cover, and whether that content is already a hash. For item 3
  // the checker is given the hash itself, so a service that hashed it a second time would fail.
  const std::pair<std::string, bool> contents[] = {
      {"Первый документ", false}, {"Второй", false}, {hash, true}, {"Вложенный", false}, {"", false}, {"", false}};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answer[i]["id"], std::to_string(i + 1));
    EXPECT_EQ(answer[i].items().begin().key(), "id") << answer[i];
    EXPECT_TRUE(VerifiedByOpenssl(answer[i]["sign"], contents[i].first, contents[i].second));
  }
  // The checker tells a signature of other content apart.
  EXPECT_FALSE(VerifiedByOpenssl(answer[0]["sign"], "Другой документ", false));
}

TEST_F(TQuillServiceTest, KeyRequestAttributesAsParsedAndExportableOnlyForTheLiteral) {
  // Only the JSON literal true sets the exportable flag: the string "true" and the number 1 both
  // reach the adapter as 0.
  for (const auto& [exportable, flag] : {std::pair<json, std::string>{"true", "0"}, {1, "0"}, {true, "1"}}) {
    SCOPED_TRACE(exportable.dump());
    const TReply reply =
        Quill().PostJson(Target("GenerateKeys"), GenerateKeysBody("SER-1", "CN=Первый;;O=Org; ;cn=Второй", exportable));
    // The process is shared, so the log may hold key requests from earlier tests and from earlier
    // rounds of this loop. Searching from the end finds the one just made.
    const auto calls = Quill().AdapterCalls();
    const auto last = std::find_if(calls.rbegin(), calls.rend(),
                                   [](const std::string& line) { return line.starts_with("GenerateKeyRequest "); });
    ASSERT_NE(last, calls.rend());
    // The 3 is the number of attributes left after parsing: "CN=Первый;;O=Org; ;cn=Второй" splits
    // into five pieces, and the empty one and the blank one are dropped.
    EXPECT_EQ(*last, "GenerateKeyRequest SER-1 3 '1.3.6.1.5.5.7.3.2' " + flag);
    const std::string prefix = "{\"result\": \"request_id=SER-1;request=";
    ASSERT_TRUE(reply.Body.starts_with(prefix)) << reply.Body;
    // Base64 has no ';', so the next one after the prefix ends the request text.
    const std::string request = reply.Body.substr(prefix.size(), reply.Body.find(';', prefix.size()) - prefix.size());
    TTempDir dir;
    WriteFile(dir / "req.pem",
              "-----BEGIN CERTIFICATE REQUEST-----\n" + request + "\n-----END CERTIFICATE REQUEST-----\n");
    std::string subject;
    // Turning esc_msb off keeps the Cyrillic letters as they are, so they can be compared
    // directly. RFC2253 output lists the name from last entry to first; here both directions read
    // the same, as the first and third entries are equal.
    ASSERT_EQ(RunShell("openssl req -engine gost -noout -subject -nameopt RFC2253,-esc_msb -in '" +
                           (dir / "req.pem").string() + "'",
                       &subject),
              0)
        << subject;
    // The third entry names CN again and so carries the first CN's value.
    EXPECT_NE(subject.find("subject=CN=Первый,O=Org,CN=Первый"), std::string::npos) << subject;
  }
}

TEST_F(TQuillServiceTest, TheHostHeaderMustNameTheLoopbackListener) {
  const int port = Quill().Port(TScheme::Http);
  const std::string p = std::to_string(port);
  struct TCase {
    std::string Host;  // empty: no Host header
    bool Allowed;
  };
  const TCase cases[] = {
      {"127.0.0.1:" + p, true},       {"localhost:" + p, true},         {"LocalHost:" + p, true},
      {"127.0.0.1", false},           {"localhost", false},             {"127.0.0.1:" + std::to_string(port + 1), false},
      {"rebound.example:" + p, false}, {"127.0.0.1.example:" + p, false}, {"", false},
  };
  const std::string version = VersionAnswer(Quill());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Host);
    const std::string host = c.Host.empty() ? "" : "Host: " + c.Host + "\r\n";
    // The request is written by hand to control the Host header fully. HTTP/1.0 is used because
    // HTTP/1.1 demands a Host header, and one case has none.
    const std::string reply = RawExchange(port, "GET /?act=GetVersion HTTP/1.0\r\n" + host + "\r\n");
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
    if (c.Allowed) {
      // Matching the blank line together with the version ensures that the body is exactly the
      // version answer.
      EXPECT_TRUE(reply.ends_with("\r\n\r\n" + version)) << reply;
    } else {
      EXPECT_NE(reply.find("{\"ErrorCode\":\"4294967295\",\"ErrorMsg\":\"Запрос отклонён: заголовок Host"),
                std::string::npos)
          << reply;
    }
  }
}

TEST(TQuillProcessTest, WithoutSigningTheAdapterIsNeverLoadedAndDocFreeXmlStillLoadsIt) {
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  for (const char* act : {"GetVersion", "test", "getSystemCertificates", "Other"})
    EXPECT_EQ(quill.Get(Target(act)).Status, 200);
  // This must come before the Sign below, which loads the adapter for the rest of this process's
  // life.
  EXPECT_FALSE(quill.AdapterLoaded());
  EXPECT_TRUE(quill.AdapterCalls().empty());

  // No item means no signature, yet the adapter is loaded: the processor is obtained whether or
  // not the document holds anything to sign.
  const TReply reply = quill.PostJson(Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.pem"), "<docs/>"));
  EXPECT_EQ(reply.Body, "[]");
  EXPECT_TRUE(quill.AdapterLoaded());
  EXPECT_EQ(quill.Terminate(), 0);
  // The end of the process releases the library.
  EXPECT_EQ(quill.CountCalls("ReleaseLibrary"), 1);
}

TEST(TQuillProcessTest, AnIdleProcessorIsReleasedAndTheNextSignMakesANewOne) {
  TQuillProcess quill(StartWith([](TQuillStart& s) { s.Env["OLM_QUILL_IDLE_MS"] = "300"; }));
  ASSERT_TRUE(quill.WaitReady());
  const std::string text = "Документ";
  const std::string cms = SignOne(quill, std::string("PKCS7_SIGN=1;PKCS7_INCLUDE_CERTIFICATE=1;") + kPlain2012, text);
  EXPECT_TRUE(VerifiedCmsByOpenssl(cms, text));  // a CMS message, not a bare signature
  // The second signing has to wait for the release; started earlier, it could find the first
  // processor still alive and the test would prove nothing about a new one.
  ASSERT_TRUE(WaitFor([&] { return !quill.AdapterLoaded(); }));
  EXPECT_EQ(quill.CountCalls("ReleaseLibrary"), 1);

  // The settings differ from the first signing on purpose: a bare signature here shows that the
  // CMS settings did not survive the release.
  const std::string plain = SignOne(quill, kPlain2012, text);
  EXPECT_TRUE(VerifiedByOpenssl(plain, text, false));
  EXPECT_EQ(quill.CountCalls("CreateProvider"), 2);
}

TEST(TQuillProcessTest, SimultaneousFirstSigningRequestsShareOneProcessor) {
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  constexpr int kClients = 8;
  std::vector<std::string> answers(kClients);
  std::vector<std::thread> clients;
  // Each client signs a text with its own number, so answers mixed up between requests would fail
  // verification. Odd clients use HTTPS and even ones HTTP, which shows that both listeners share
  // the processor.
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      std::string items;
      for (int k = 0; k < 3; ++k) items += DocItem("n=\"" + std::to_string(k) + "\"", "Клиент " + std::to_string(i));
      // Each thread writes to its own element of a vector sized beforehand, so no lock is needed;
      // the answers are read after all threads are joined.
      answers[static_cast<std::size_t>(i)] =
          quill.PostJson(Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(items)),
                         i % 2 ? TScheme::Https : TScheme::Http)
              .Body;
    });
  }
  for (auto& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    const json answer = json::parse(answers[static_cast<std::size_t>(i)], nullptr, false);
    ASSERT_TRUE(answer.is_array() && answer.size() == 3) << answers[static_cast<std::size_t>(i)];
    EXPECT_TRUE(VerifiedByOpenssl(answer[2]["sign"], "Клиент " + std::to_string(i), false));
  }
  // Eight clients arriving together must still make one provider, while each of their items is
  // signed separately: 8 * 3 = 24 SignData calls.
  EXPECT_EQ(quill.CountCalls("CreateProvider"), 1);
  EXPECT_EQ(quill.CountCalls("SignData"), kClients * 3);
}

TEST(TQuillProcessTest, AStartThatCannotListenEndsWithAFailureStatus) {
  TQuillProcess first;
  ASSERT_TRUE(first.WaitReady());
  struct TCase {
    const char* Name;
    TQuillStart Start;
  };
  // Either port being taken is enough to fail the start; the service does not go on with just the
  // other one. `first` must stay alive through the loop, as it is what holds the ports.
  const TCase cases[] = {
      {"second copy", StartWith([&](TQuillStart& s) {
         s.HttpPort = first.Port(TScheme::Http);
         s.HttpsPort = first.Port(TScheme::Https);
       })},
      {"HTTPS port taken", StartWith([&](TQuillStart& s) { s.HttpsPort = first.Port(TScheme::Https); })},
      {"HTTP port taken", StartWith([&](TQuillStart& s) { s.HttpPort = first.Port(TScheme::Http); })},
      {"no key", StartWith([](TQuillStart& s) { s.WithKey = false; })},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // There is no WaitReady here because the process is expected to end by itself. An empty status
    // would mean that it was still running, which the assertion reports as a failure.
    TQuillProcess second(c.Start);
    const std::optional<int> status = second.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
  }
  // The first copy goes on serving.
  EXPECT_EQ(first.Get(Target("GetVersion")).Body, VersionAnswer(first));
}

// An installed quill cannot write its program folder: the user unit names a folder
// of the user's own, which gets a key and certificate on the first start and keeps
// them afterwards (browsers that trust the certificate go on trusting it).
TEST(TQuillProcessTest, ACertificateFolderGetsItsKeyOnTheFirstStartAndKeepsIt) {
  TTempDir home;
  // None of these nested folders exists yet, so the service has to create the whole path.
  const fs::path folder = home.Path() / "share" / "olm" / "quill";
  std::string firstKey;
  {
    TQuillProcess quill(StartWith([&](TQuillStart& s) { s.CertificateFolder = folder; }));
    ASSERT_TRUE(quill.WaitReady());
    // Verified against the new folder's certificate, not the program folder's.
    EXPECT_EQ(quill.Get(Target("GetVersion"), TScheme::Https).Body, VersionAnswer(quill));
    // The mask removes bits such as setuid and sticky from the comparison. What remains must be
    // exactly 0600: the owner reads and writes, nobody else has access.
    EXPECT_EQ(fs::status(folder / "srvkey.pem").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    firstKey = ReadFile(folder / "srvkey.pem");
    EXPECT_EQ(quill.Terminate(), 0);
  }
  {
    TQuillProcess again(StartWith([&](TQuillStart& s) { s.CertificateFolder = folder; }));
    ASSERT_TRUE(again.WaitReady());
    EXPECT_EQ(again.Get(Target("GetVersion"), TScheme::Https).Body, VersionAnswer(again));
    // The key is compared byte for byte: a service that made a new pair at each start would still
    // answer over HTTPS and pass the check above.
    EXPECT_EQ(ReadFile(folder / "srvkey.pem"), firstKey);
  }
  // Half an identity is not replaced: the start fails and the folder stays as it was.
  fs::remove(folder / "srvkey.pem");
  // The certificate is still in the folder but its key is gone.
  TQuillProcess half(StartWith([&](TQuillStart& s) { s.CertificateFolder = folder; }));
  const std::optional<int> status = half.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_FALSE(fs::exists(folder / "srvkey.pem"));
}

TEST(TQuillProcessTest, AdapterAndProviderFailuresAreErrorAnswers) {
  {
    SCOPED_TRACE("adapter library missing");
    TQuillProcess quill(StartWith([](TQuillStart& s) { s.WithAdapter = false; }));
    // The service becomes ready without the library because the adapter is loaded when signing
    // first needs it; the failure belongs to the request and not to the start.
    ASSERT_TRUE(quill.WaitReady());
    const TErrorAnswer error = ErrorOf(quill.PostJson(
        Target("Sign"), SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", "x")))));
    // Unlike the refusal in the next block, a library that cannot be loaded carries a system error
    // code, so the general code must not appear.
    EXPECT_NE(error.Code, "4294967295");
    EXPECT_NE(error.Message.find("TivCryptoApiAdapter32.dll"), std::string::npos) << error.Message;
  }
  {
    SCOPED_TRACE("adapter refuses");
    TQuillProcess quill;
    ASSERT_TRUE(quill.WaitReady());
    // The default GOST R 34.11-94 hash does not fit the 2012 key.
    const TErrorAnswer error = ErrorOf(
        quill.PostJson(Target("Sign"), SignBody("", CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", "x")))));
    EXPECT_EQ(error.Code, "4294967295");
    EXPECT_TRUE(error.Message.starts_with("Ошибка криптографии. ")) << error.Message;
  }
  {
    SCOPED_TRACE("no supported provider installed");
    TTempDir emptyRegistry;
    TQuillProcess quill(
        StartWith([&](TQuillStart& s) { s.Env["OLM_REGISTRY_DIR"] = emptyRegistry.Path().string(); }));
    ASSERT_TRUE(quill.WaitReady());
    // The `test` action reports whether a supported provider is installed. It does so in its
    // result and not as an error answer, whereas GenerateKeys below turns the same condition into
    // one.
    EXPECT_EQ(quill.Get(Target("test")).Body, "{\"result\": \"error\"}");
    const TErrorAnswer error = ErrorOf(quill.PostJson(Target("GenerateKeys"), GenerateKeysBody("1", "CN=a", true)));
    EXPECT_EQ(error.Code, "4294967295");
    EXPECT_EQ(error.Message, "Необходимый криптопровайдер не установлен");
  }
}

// Administrators coming from Windows may keep the list as a multi-string value.
TEST(TAccessPolicyTest, AMultiStringValueListsOneOriginPerString) {
  const TTempDir hives;
  // Declared after the temporary folder and so destroyed before it: the variable is put back
  // before the folder it names is removed.
  const test::TScopedEnv registryDir("OLM_REGISTRY_DIR", hives.Path().string());
  {
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kQuillRegistryKey, true));
    // Each string is one complete origin, so no ';' separator is needed here, unlike in the
    // single-string form.
    registry.WriteMultiString(kAllowedOriginsValue, {"https://a.example", "http://127.0.0.1:8080"});
  }
  const TAccessPolicy policy = TAccessPolicy::FromRegistry();
  EXPECT_TRUE(policy.Restricted());
  EXPECT_TRUE(policy.OriginAllowed("https://a.example"));
  EXPECT_TRUE(policy.OriginAllowed("http://127.0.0.1:8080"));
  EXPECT_FALSE(policy.OriginAllowed("https://b.example"));
}

TEST(TQuillProcessTest, AllowedOriginsLimitCrossOriginHeadersAndSigning) {
  const std::string good = "https://web.example";
  {
    // The value must be in place before the process is started, since the service reads the list
    // once. The space after ';' is not part of the second origin.
    platform::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kQuillRegistryKey, true));
    registry.WriteString(kAllowedOriginsValue, good + "; http://127.0.0.1:8080");
  }
  TQuillProcess quill;
  // The result is kept and asserted after the clean-up: a failed ASSERT returns from the test at
  // once and would leave the value in the registry for the tests that follow.
  const bool ready = quill.WaitReady();
  {
    // Read once at start: other tests' services must not see it.
    platform::TRegistry registry;
    registry.OpenKey(kQuillRegistryKey, false);
    registry.DeleteValue(kAllowedOriginsValue);
  }
  ASSERT_TRUE(ready);
  const std::string sign =
      SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", "Разрешённый источник")));
  struct TCase {
    const char* Method;
    const char* Act;
    std::string Origin;
    bool Pna;
    std::string AllowOrigin;  // empty: no cross-origin headers
    const char* Expect;       // "version", "signed", "refused", "ok"
  };
  const std::string evil = "https://evil.example";
  // A foreign origin still gets the version, but without the headers that let its page read it;
  // signing and key requests are refused outright. A request without an Origin is signed. Origins
  // are compared as exact text, so a trailing "/" already makes a different one.
  const TCase cases[] = {
      {"GET", "GetVersion", good, false, good, "version"},
      {"GET", "GetVersion", evil, false, "", "version"},
      {"GET", "GetVersion", "", false, "", "version"},
      {"POST", "Sign", good, false, good, "signed"},
      {"POST", "Sign", "", false, "", "signed"},
      {"POST", "Sign", evil, false, "", "refused"},
      {"POST", "Sign", good + "/", false, "", "refused"},
      {"POST", "GenerateKeys", evil, false, "", "refused"},
      {"POST", "ReGenerateKeys", evil, false, "", "refused"},
      {"OPTIONS", "Sign", good, true, good, "ok"},
      {"OPTIONS", "Sign", evil, true, "", "ok"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Act + " from '" + c.Origin + "'");
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.Origin.empty()) headers.emplace_back("Origin", c.Origin);
    if (c.Pna) headers.emplace_back("Access-Control-Request-Private-Network", "true");
    const bool post = std::string(c.Method) == "POST";
    // Every POST sends the Sign body, including the two key actions, where members such as
    // serialNumber are missing. Those still get the origin refusal and not a missing-member error,
    // so the origin is checked before the members are read.
    const TReply reply = quill.Request(TScheme::Http, c.Method, Target(c.Act), post ? sign : std::string(),
                                       post ? "application/json" : "", headers);
    EXPECT_EQ(reply.Status, 200);
    // The header is expected even when no origin is allowed or sent: the answer depends on the
    // Origin, and a cache must not give one origin's answer to another.
    EXPECT_EQ(reply.Header("Vary"), "Origin");
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), c.AllowOrigin);
    EXPECT_EQ(reply.HasHeader("Access-Control-Allow-Methods"), !c.AllowOrigin.empty());
    // && binds tighter than ?:, so "true" is expected when permission was asked for and the origin
    // is allowed; otherwise the header must be empty.
    EXPECT_EQ(reply.Header("Access-Control-Allow-Private-Network"), c.Pna && !c.AllowOrigin.empty() ? "true" : "");
    const std::string expect = c.Expect;
    if (expect == "version") {
      EXPECT_EQ(reply.Body, VersionAnswer(quill));
    } else if (expect == "ok") {
      EXPECT_EQ(reply.Body, OkAnswer());
    } else if (expect == "signed") {
      EXPECT_TRUE(reply.Body.starts_with("[{\"id\":\"1\",\"sign\":")) << reply.Body;
    }
    if (expect == "refused") {
      const TErrorAnswer error = ErrorOf(reply);
      EXPECT_EQ(error.Code, "4294967295");
      EXPECT_NE(error.Message.find("Запрос отклонён: источнику \"" + c.Origin + "\""), std::string::npos)
          << error.Message;
    }
  }
  // The refused key requests must also have had no effect: an error answer alone would not show
  // that no key was made.
  EXPECT_EQ(quill.CountCalls("GenerateKeyRequest"), 0);
}

}  // namespace
}  // namespace olm::test

namespace olm::test {
namespace {

// With a display the service runs Qt's loop (here on the offscreen platform, which
// has no tray): the idle release and the session end go through that loop too.
TEST(TQuillProcessTest, UnderQtTheIdleTimerAndTheSessionEndWork) {
  // The offscreen platform draws without a display server, so DISPLAY just has to be set and need
  // not name a real one.
  TQuillProcess quill(StartWith([](TQuillStart& s) {
    s.Env["OLM_UI"] = "";
    s.Env["DISPLAY"] = ":olm-none";
    s.Env["QT_QPA_PLATFORM"] = "offscreen";
    s.Env["OLM_QUILL_IDLE_MS"] = "200";
  }));
  ASSERT_TRUE(quill.WaitReady());
  EXPECT_EQ(quill.Get(Target("GetVersion"), TScheme::Https).Body, VersionAnswer(quill));
  EXPECT_TRUE(VerifiedByOpenssl(SignOne(quill, kPlain2012, "Qt"), "Qt", false));
  EXPECT_TRUE(WaitFor([&] { return !quill.AdapterLoaded(); }));
  // A zero status shows that the termination signal ended Qt's loop in an orderly way and did not
  // kill the process.
  EXPECT_EQ(quill.Terminate(), 0);
}

}  // namespace
}  // namespace olm::test
