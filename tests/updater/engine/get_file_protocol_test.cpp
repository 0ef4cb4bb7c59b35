// A "get_file" answer read from its text gives what reading its parsed tree gives:
// the same bytes, the same head, the same error for every kind of text.

#include "updater/engine/get_file_protocol.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

#include "common/base64.h"

namespace olm {
namespace {

// What one way of reading gives: the piece, or the error's type and message.
std::string Outcome(const std::function<TGetFilePiece()>& read) {
  // Values and errors both become one string, so a single comparison covers a reader that succeeds
  // where the other fails.
  try {
    const TGetFilePiece piece = read();
    return "bytes=" + piece.Bytes + " finished=" + std::to_string(piece.Finished) +
           " time=" + std::to_string(piece.Time.Value);
  } catch (const std::exception& e) {
    // As e is a reference to a polymorphic class, typeid names the type actually thrown. Two
    // readers that throw different classes with the same message therefore still differ.
    return std::string(typeid(e).name()) + ": " + e.what();
  }
}

std::string ViaText(const std::string& answer) {
  return Outcome([&] { return ReadGetFileAnswerText(answer, "A.dll"); });
}

// The yardstick for the text reader. Parsing happens inside the lambda, so a parse error is turned
// into an outcome too. Both readers get the same file name, so a message that quotes it cannot
// differ.
std::string ViaTree(const std::string& answer) {
  return Outcome([&] { return ReadGetFileAnswer(ParseXMLRoot(answer), "A.dll"); });
}

// The size fits the usual content of the cases: four base64 characters without padding decode to
// three bytes.
constexpr const char* kHead = R"(part_size="3" finished="1" time="2024-01-02 03:04:05.678")";

TEST(GetFileAnswerTextTest, ReadsEveryShapeAsTheTreeDoes) {
  const std::string head = kHead;
  // No case states its expected result, since the tree reader supplies it; a new shape needs only
  // its text. The zero byte is added as a std::string of one character, because a plain literal
  // would end there.
  const std::string cases[] = {
      // The server's own shape, with and without declaration and blanks.
      R"(<?xml version="1.0" encoding="UTF-8"?><CLIENTUPDATE action="get_file" )" + head +
          "><FILE>QUJD</FILE></CLIENTUPDATE>",
      "\r\n<R " + head + ">\n <FILE>QUJD</FILE >\n</R >\n",
      R"(<R part_size="0" finished="1"/>)",
      R"(<R part_size="0" finished="0"></R>)",
      R"(<R a=">" )" + head + "><FILE>QUJD</FILE></R>",
      // Other shapes the parser reads its own way.
      "<R " + head + "><FILE>QU\r\nJD</FILE></R>",
      "<R " + head + "><FILE>&#x51;UJD</FILE></R>",
      "<R " + head + "><FILE><![CDATA[QUJD]]></FILE></R>",
      "<R " + head + "><file>QUJD</file></R>",
      "<R " + head + "><FILE></FILE></R>",
      "<R " + head + "><FILE>QUJD</FILE><FILE>REVG</FILE></R>",
      "<R " + head + "><X/><FILE>QUJD</FILE></R>",
      "<!-- c --><R " + head + "><FILE>QUJD</FILE></R>",
      "<R " + head + "><FILE>QUJD</FILE></R><!-- c -->",
      "<R " + head + "><FILE>QUJD</FILE></R>x",
      // Errors.
      R"(<R part_size="2" finished="1"><FILE>QUJD</FILE></R>)",
      R"(<R part_size="3"><FILE>QUJD</FILE></R>)",
      R"(<R part_size="3" finished="1" time="2024"><FILE>QUJD</FILE></R>)",
      "<R " + head + "><FILE>QUJ*</FILE></R>",
      "<R " + head + "><FILE>QUJD</FILEX></R>",
      "<R " + head + "><FILE>QUJD</FILE></S>",
      "<R " + head + "></<FILE>QUJD</FILE></R>",
      "<R " + head + "></R<FILE>QUJD</FILE></R>",
      "<R " + head + "><FILE>QUJD" + std::string(1, '\0') + "</FILE></R>",
      R"(<?xml version="1.0"?><?xml version="1.0"?><R/>)",
      "<R " + head + "><FILE>QUJD</FILE>",
      "<R " + head,
      "Olm error",
      "",
  };
  for (const std::string& answer : cases) EXPECT_EQ(ViaText(answer), ViaTree(answer)) << answer;
}

TEST(GetFileAnswerTextTest, AFullPieceComesBackWhole) {
  std::string bytes(kGetFilePieceSize, '\0');
  // The cast keeps the product modulo 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, the pattern
  // repeats only after 256 bytes, and a lost or shifted byte shows up.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The size given is that of the decoded bytes; the base64 text is about a third longer.
  const std::string answer = R"(<CLIENTUPDATE part_size=")" + std::to_string(bytes.size()) +
                             R"(" finished="0"><FILE>)" + EncodeBase64(bytes) +
                             "</FILE></CLIENTUPDATE>";
  const TGetFilePiece piece = ReadGetFileAnswerText(answer, "A.dll");
  EXPECT_EQ(piece.Bytes, bytes);
  EXPECT_FALSE(piece.Finished);
  // The answer carries no time attribute, so the piece keeps the default value and no error is
  // raised.
  EXPECT_EQ(piece.Time, TDateTime());
}

}  // namespace
}  // namespace olm
