// The texts of the JSON interface that need no service: the attribute list of key
// requests, the request and error answers.

#include "quill/service/json_methods.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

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

}  // namespace
}  // namespace olm
