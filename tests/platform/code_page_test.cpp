#include "platform/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace olm::platform {
namespace {

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  const std::string bytes = AllBytes();
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(bytes)), bytes);
}

// glibc's own Windows-1251 table is an independent check of ours, byte by byte.
TEST(CodePage, AgreesWithTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP1251 converter installed";
  for (int i = 1; i < 256; ++i) {
    if (i == 0x98) continue;  // undefined in the code page; the converter rejects it
    char in = static_cast<char>(i);
    char out[8] = {};
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1)) << i;
    EXPECT_EQ(AnsiToUtf8(std::string(1, in)), std::string(out, outPtr)) << "byte " << i;
  }
  iconv_close(converter);
}

TEST(CodePage, ConvertsCyrillicAndPunctuation) {
  struct TCase {
    const char* Utf8;
    const char* Ansi;
  };
  const TCase cases[] = {
      {"Ёё", "\xA8\xB8"},
      {"АЯая", "\xC0\xDF\xE0\xFF"},
      {"Обновление клиентской части", "\xCE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xEA\xEB\xE8\xE5\xED\xF2\xF1\xEA\xEE\xE9 "
                                      "\xF7\xE0\xF1\xF2\xE8"},
      {"№ 5 — «тест» €", "\xB9 5 \x97 \xAB\xF2\xE5\xF1\xF2\xBB \x88"},
      {"Ґґ Її Єє Ўў", "\xA5\xB4 \xAF\xBF \xAA\xBA \xA1\xA2"},
      {"\u00A0\u00AD", "\xA0\xAD"},
      {"\u0098", "\x98"},  // the undefined byte keeps its C1 control
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi) << c.Utf8;
    EXPECT_EQ(AnsiToUtf8(c.Ansi), c.Utf8) << c.Utf8;
  }
}

TEST(CodePage, WritesTheDefaultCharacterForWhatItLacks) {
  struct TCase {
    const char* Utf8;
    const char* Ansi;
  };
  const TCase cases[] = {
      {"é", "?"},            // Latin letters outside ASCII
      {"日本", "??"},        // one "?" per character, not per byte
      {"a😀b", "a?b"},      // beyond the basic plane
      {"\u0080\u0099", "??"},  // C1 controls other than the undefined byte
  };
  for (const TCase& c : cases) EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi) << c.Utf8;
}

TEST(CodePage, TurnsEachInvalidUtf8ByteIntoOneDefaultCharacter) {
  struct TCase {
    std::string Utf8;
    std::string Ansi;
  };
  const TCase cases[] = {
      {"\x80", "?"},                  // stray continuation byte
      {"a\xD0", "a?"},                // sequence cut at the end
      {"\xE2\x82" "A", "??A"},       // sequence cut by a plain character
      {"\xC0\xAF", "??"},             // overlong form of "/"
      {"\xED\xA0\x80", "???"},        // encoded surrogate
      {"\xF4\x90\x80\x80", "????"},   // beyond U+10FFFF
      {"\xFF\xFE", "??"},             // bytes that never occur
      {"\xD0\x81\x80", "\xA8?"},      // a valid "Ё" followed by a stray byte
  };
  for (const TCase& c : cases) EXPECT_EQ(Utf8ToAnsi(c.Utf8), c.Ansi);
}

TEST(Utf16, EveryScalarValueSurvivesTheRoundTrip) {
  std::u16string all;
  std::size_t utf8Length = 0;
  for (char32_t ch = 1; ch <= 0x10FFFF; ++ch) {
    if (ch >= 0xD800 && ch <= 0xDFFF) continue;
    if (ch < 0x10000) {
      all.push_back(static_cast<char16_t>(ch));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((ch - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF)));
    }
    utf8Length += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
  }
  const std::string utf8 = Utf16ToUtf8(all);
  EXPECT_EQ(utf8.size(), utf8Length);
  EXPECT_TRUE(Utf8ToUtf16(utf8) == all);
}

TEST(Utf16, EncodesKnownTexts) {
  EXPECT_TRUE(Utf8ToUtf16("Ёж 𝄞") == u"\u0401\u0436 \xD834\xDD1E");
  EXPECT_EQ(Utf16ToUtf8(u"\u0401\u0436 \xD834\xDD1E"), "Ёж 𝄞");
}

TEST(Utf16, ReplacesWhatCannotBeEncoded) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t{0xD800} + u"b"), "a" + replacement + "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), replacement);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x") + char16_t{0xDBFF}), "x" + replacement);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xDC00}, char16_t{0xD800}}), replacement + replacement);
  EXPECT_TRUE(Utf8ToUtf16("a\xE2\x82") == u"a\uFFFD\uFFFD");
  EXPECT_TRUE(Utf8ToUtf16("\xED\xB0\x80") == u"\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace olm::platform
