// The texts of the JSON interface that need no service: the attribute list of key
// requests, the request and error answers, and the readers of request bytes, which
// must survive any input (deep nesting above all) without ending the process.

#include "quill/service/json_methods.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/exception.h"
#include "quill/crypto/crypto_utils.h"
#include "tests/support/raised.h"
#include "tests/quill/service/quill_test_support.h"

namespace olm {
namespace {

TEST(TJsonMethodsTest, ParseCertAttrs) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Names;
    std::vector<std::string> Values;
  };
  const TCase cases[] = {
      {"CN=Иванов;O=Org", {"CN", "O"}, {"Иванов", "Org"}},
      {"CN=a;;O=b;   ", {"CN", "O"}, {"a", "b"}},
      {"CN=first;cn=second", {"CN", "cn"}, {"first", "first"}},
      {"СН=один;сн=два", {"СН", "сн"}, {"один", "один"}},  // Cyrillic names fold too
      {" CN = x ;E=a=b", {" CN ", "E"}, {" x ", "a=b"}},
      {"novalue;CN=x", {"", "CN"}, {"", "x"}},
      {"", {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TCertAttrs attrs = ParseCertAttrs(c.Text);
    EXPECT_EQ(attrs.Names, c.Names);
    EXPECT_EQ(attrs.Values, c.Values);
    EXPECT_EQ(attrs.Count, c.Names.size());
  }
}

TEST(TJsonMethodsTest, ResultAndRequestAnswers) {
  EXPECT_EQ(FormatResult("ok"), "{\"result\": \"ok\"}");
  EXPECT_EQ(FormatResult("a\"b\\c\n"), "{\"result\": \"a\\\"b\\\\c\\n\"}");
  EXPECT_EQ(FormatCertRequest({"7", "MIIB\r\nAAAA\r\nBB", "cont\"1"}),
            "{\"result\": \"request_id=7;request=MIIBAAAABB;keyContainer=cont\\\"1;\"}");
}

TEST(TJsonMethodsTest, ErrorAnswers) {
  auto answer = [](auto exception) { return FormatError(std::make_exception_ptr(exception)); };
  EXPECT_EQ(answer(EOSError(126, "System Error.  Code: 126.\r\nnot found\r\n/x \"y\"")),
            "{\"ErrorCode\":\"126\",\"ErrorMsg\":\"System Error.  Code: 126.\\nnot found\\n/x \\\"y\\\"\"}");
  EXPECT_EQ(answer(EOSError(-5, "m")), "{\"ErrorCode\":\"4294967291\",\"ErrorMsg\":\"m\"}");
  EXPECT_EQ(answer(Exception("Ошибка\r\nвторая\rстрока")),
            "{\"ErrorCode\":\"4294967295\",\"ErrorMsg\":\"Ошибка\\nвторая\\rстрока\"}");
  EXPECT_EQ(answer(std::runtime_error("plain")), "{\"ErrorCode\":\"4294967295\",\"ErrorMsg\":\"plain\"}");
}

TEST(TJsonMethodsTest, BodyMembers) {
  const TJsonBody body = ParseBody(R"({"s":"text","n":12,"t":true,"f":false,"x":"true"})");
  EXPECT_EQ(ReadMember(body, "s"), "text");
  EXPECT_EQ(ReadMember(body, "n"), "12");
  EXPECT_EQ(ReadMember(body, "t"), "true");
  EXPECT_THROW(ReadMember(body, "missing"), Exception);
  EXPECT_THROW(ParseBody("[1]"), Exception);
  EXPECT_THROW(ParseBody("{\"a\":"), Exception);
  EXPECT_THROW(ParseBody("{\"a\":\"\xff\"}"), Exception);  // not UTF-8
}

std::string Nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * (open.size() + close.size()) + inner.size());
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}


TEST(TJsonMethodsTest, DeepNestingIsRefusedWithAJsonErrorInEveryMember) {
  // 100,000 nested arrays (or objects) in place of each member that a method reads
  // as text: the parser refuses them before anything is built or written back.
  const std::string deepArrays = Nested(100000, "[", "", "]");
  const std::string deepObjects = Nested(100000, "{\"a\":", "1", "}");
  const std::string members[] = {"Params", "Cert", "XMLData", "serialNumber", "params", "certAttrs",
                                 "enhancedKeyUsage", "exportable", "issuer", "cert"};
  for (const std::string& member : members) {
    for (const std::string* deep : {&deepArrays, &deepObjects}) {
      SCOPED_TRACE(member);
      const std::string body = "{\"other\":\"x\",\"" + member + "\":" + *deep + "}";
      EXPECT_EQ(test::RaisedText<Exception>([&] { ParseBody(body); }), "Ошибка разбора JSON: вложенность значений больше 64 уровней");
    }
  }
  // The body itself nested deeply, and deep text that is not even well formed.
  EXPECT_NE(test::RaisedText<Exception>([&] { ParseBody(deepArrays); }).find("Ошибка разбора JSON"), std::string::npos);
  EXPECT_NE(test::RaisedText<Exception>([&] { ParseBody("{\"a\":" + std::string(200000, '[')); }).find("Ошибка разбора JSON"),
            std::string::npos);
}

TEST(TJsonMethodsTest, NestingUpToTheLimitIsReadAsText) {
  // The body object is the first level: a member may nest one level less.
  const std::string fits = Nested(kMaxJsonDepth - 1, "[", "\"x\"", "]");
  const TJsonBody body = ParseBody("{\"Params\":" + fits + "}");
  EXPECT_EQ(ReadMember(body, "Params"), fits);
  EXPECT_EQ(test::RaisedText<Exception>([&] { ParseBody("{\"Params\":[" + fits + "]}"); }),
            "Ошибка разбора JSON: вложенность значений больше 64 уровней");
  EXPECT_EQ(test::RaisedText<Exception>([] { ParseBody("{\"a\":1,}"); }),
            "Ошибка разбора JSON: тело запроса не является объектом JSON (ошибка в байте 8)");
  EXPECT_EQ(test::RaisedText<Exception>([] { ParseBody("{\"a\":1e999}"); }), "Ошибка разбора JSON: число вне допустимого диапазона");
  EXPECT_EQ(ReadMember(ParseBody("{\"a\":123456789012345678901234567890}"), "a"), "1.2345678901234568e+29");
}

// Bodies take a vector parser first and the reference one where it refuses them:
// each member reads back as the reference parser's value has it, whichever took it.
TEST(TJsonMethodsTest, EveryBodyReadsAsTheReferenceParserReadsIt) {
  const std::string bodies[] = {
      R"({"a":-0,"b":-0.0,"c":1E2,"d":18446744073709551615,"e":9223372036854775807,"f":0.1})",
      R"({"g":18446744073709551616,"h":-9223372036854775809,"i":1e-400,"j":[1,2.5,-3,true,false,null]})",
      R"({"a":1,"a":"two","b":{"c":1,"c":[]}})",               // a repeated name keeps its last value
      R"({"s":"\u0000\ud83d\ude00\"\\\/\b\f\n\r\t\u00e9"})",
      "\xEF\xBB\xBF {\"a\" : [ ] , \"b\" : { } }\n",     // a byte order mark, blanks
      std::string("{\"nul\":\"a\\u0000b\",\"raw\":\"") + "Проверка" + "\"}",
  };
  for (const std::string& text : bodies) {
    SCOPED_TRACE(text);
    const TJsonBody expected = nlohmann::json::parse(text);
    const TJsonBody body = ParseBody(text);
    EXPECT_EQ(body, expected);
    for (const auto& [name, value] : expected.items()) EXPECT_EQ(ReadMember(body, name), ReadMember(expected, name)) << name;
  }
  // Refused by both: a lone surrogate, a raw control character, text after the object.
  for (const std::string& text : {std::string(R"({"a":"\udc00"})"), std::string("{\"a\":\"\x01\"}"), std::string(R"({"a":1} {"b":2})")})
    EXPECT_NE(test::RaisedText<Exception>([&] { ParseBody(text); }).find("Ошибка разбора JSON"), std::string::npos) << text;
}

TEST(TJsonMethodsTest, SignInputSurvivesHostileDocumentsAndCertificates) {
  const std::string cert = test::CertBase64("user2012.der");
  auto body = [](const std::string& c, const std::string& xml) {
    return ParseBody(nlohmann::json{{"Params", ""}, {"Cert", c}, {"XMLData", xml}}.dump());
  };
  // 100,000 nested elements around one item: read without recursion.
  const std::string deepXml =
      Nested(100000, "<a>", "<doc isHash=\"1\"><stringForSign><![CDATA[AQID]]></stringForSign></doc>", "</a>");
  const TSignInput input = ReadSignInput(body(cert, deepXml));
  ASSERT_EQ(input.Docs.size(), 1u);
  const TSignItem item = ReadSignItem(input.Docs[0]);
  EXPECT_FALSE(item.HashData);
  EXPECT_EQ(item.Bytes, (TBytes{1, 2, 3}));

  struct TCase {
    const char* Name;
    std::string Cert;
    std::string Xml;
    const char* MessagePart;
  };
  const TCase cases[] = {
      {"unclosed deep XML", cert, std::string(100000, '<'), "Error loading XML"},
      {"no certificate", "", "<docs/>", ""},
      {"junk certificate", "////AAAA", "<docs/>", ""},
      {"certificate cut short", cert.substr(0, cert.size() / 2), "<docs/>", ""},
      {"deeply nested DER", EncodeBase64Text(TBytes(4000, 0x30), false), "<docs/>", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      ReadSignInput(body(c.Cert, c.Xml));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.MessagePart), std::string::npos) << e.Message();
    }
  }
  // Base64 of any bytes decodes without failing (characters outside the alphabet are skipped).
  std::string anyBytes;
  for (int i = 0; i < 256; ++i) anyBytes += static_cast<char>(i);
  EXPECT_NO_THROW(DecodeBase64Lenient(anyBytes + anyBytes));
}

TEST(TJsonMethodsTest, MutatedSignBodiesFailOnlyWithTheServicesOwnErrors) {
  // Random byte edits of a valid Sign body through every reader of its bytes: each
  // either reads or raises an Exception (which becomes the error answer); nothing
  // else escapes and nothing crashes.
  const std::string valid =
      nlohmann::json{{"Params", "PKCS7_SIGN=1"},
                     {"Cert", test::CertBase64("user2012.der")},
                     {"XMLData", "<docs><doc isHash=\"0\" id=\"1\"><stringForSign><![CDATA[QUJD]]></stringForSign></doc>"
                                 "<g><doc><stringForSign><![CDATA[REVG]]></stringForSign></doc></g></docs>"}}
          .dump();
  std::mt19937 random(20261216);
  const char interesting[] = {'[', '{', '"', '\\', '<', '>', ']', '}', ':', ',', '\0', '\xff', 'A', '/'};
  int read = 0;
  for (int round = 0; round < 300; ++round) {
    std::string body = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % body.size();
      const char c = random() % 2 ? interesting[random() % sizeof interesting] : static_cast<char>(random() % 256);
      switch (random() % 3) {
        case 0: body[at] = c; break;
        case 1: body.insert(at, 1, c); break;
        default: body.erase(at, 1 + random() % 8); break;
      }
    }
    try {
      const TSignInput input = ReadSignInput(ParseBody(body));
      for (const TDOMElement& doc : input.Docs) ReadSignItem(doc);
      ++read;
    } catch (const Exception&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what() << "\n" << body.substr(0, 200);
    }
  }
  EXPECT_GT(read, 0);  // some edits leave a readable request
}

}  // namespace
}  // namespace olm
