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

TEST(Utf8, TellsValidTextFromInvalid) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("Ёж 𝄞 \xF4\x8F\xBF\xBF"));  // U+10FFFF is the last valid one
  for (const char* bad : {"a\x80", "a\xD0", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  // Long ASCII runs are skipped in blocks: a bad byte or a valid letter is still
  // seen at any place in and between them.
  const std::string ascii(200, 'a');
  EXPECT_TRUE(IsAscii(ascii));
  EXPECT_TRUE(IsAscii(""));
  for (size_t pos = 0; pos < ascii.size(); ++pos) {
    EXPECT_FALSE(IsValidUtf8(ascii.substr(0, pos) + "\xFF" + ascii.substr(pos))) << pos;
    EXPECT_TRUE(IsValidUtf8(ascii.substr(0, pos) + "ж" + ascii.substr(pos))) << pos;
    EXPECT_FALSE(IsAscii(ascii.substr(0, pos) + "\x80" + ascii.substr(pos))) << pos;
  }
}

TEST(CaseFold, FoldsCapitalsOfAsciiLatin1GreekAndCyrillic) {
  struct TCase {
    char32_t Capital;
    char32_t Small;
  };
  const TCase cases[] = {
      {U'A', U'a'}, {U'Z', U'z'}, {U'À', U'à'}, {U'Þ', U'þ'},  // Latin-1
      {U'Α', U'α'}, {U'Ω', U'ω'}, {U'Ϋ', U'ϋ'},                // Greek
      {U'Ѐ', U'ѐ'}, {U'Ё', U'ё'}, {U'Џ', U'џ'}, {U'А', U'а'}, {U'Я', U'я'},
      {U'Ѡ', U'ѡ'}, {U'Ҁ', U'ҁ'}, {U'Ҋ', U'ҋ'}, {U'Ҿ', U'ҿ'},  // capital at the even code point
      {U'Ӑ', U'ӑ'}, {U'\u052E', U'\u052F'},
      {U'Ӂ', U'ӂ'}, {U'Ӎ', U'ӎ'},  // capital at the odd code point
      {U'Ӏ', U'ӏ'},                // palochka: its small letter lies apart
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FoldCase(c.Capital), c.Small) << std::hex << static_cast<unsigned>(c.Capital);
    EXPECT_EQ(FoldCase(c.Small), c.Small) << std::hex << static_cast<unsigned>(c.Small);
  }
}

TEST(CaseFold, LeavesEverythingElseAlone) {
  const char32_t unchanged[] = {
      U'@', U'[', U'×', U'ß', U'ÿ', U'\u03A2', U'ς', U'҂', U'\u0530',  // next to folded ranges
      U'Ā', U'Ա', U'Ⅻ', U'Ａ',  // capitals of scripts the fold does not cover
      0xDC80, 0x1F600,         // a stray byte's stand-in, beyond the basic plane
  };
  for (const char32_t ch : unchanged) EXPECT_EQ(FoldCase(ch), ch) << std::hex << static_cast<unsigned>(ch);
}

TEST(CaseFold, FoldsTextAndKeepsStrayBytes) {
  struct TCase {
    std::string Text;
    std::string Folded;
  };
  const TCase cases[] = {
      {"Software\\Olm\\UPDATER", "software\\olm\\updater"},
      {"ЁЛКА Ёж", "ёлка ёж"},
      {"ΑΘΗΝΑ Σ", "αθηνα σ"},
      {"Straße", "straße"},            // no one-to-one capital
      {"A\xFF" "B\xD0", "a\xFF" "b\xD0"},  // stray and cut-off bytes stay as they are
      {"\xC0\xAFZ", "\xC0\xAFz"},          // so does an overlong form
      {"\xD0\x81\x80", "\xD1\x91\x80"},    // "Ё" then a stray continuation byte
  };
  for (const TCase& c : cases) EXPECT_EQ(FoldText(c.Text), c.Folded) << c.Text;
}

}  // namespace
}  // namespace olm::platform
