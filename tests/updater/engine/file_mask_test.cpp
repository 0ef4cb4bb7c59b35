#include "updater/engine/file_mask.h"

#include <gtest/gtest.h>

#include "updater/engine/file_name_case.h"

namespace olm {
namespace {

struct TMatchCase {
  const char* Name;
  const char* Part;
  bool Matches;
};

TEST(FileMask, MatchesNamesWithoutRegardToCase) {
  const TMatchCase cases[] = {
      {"client.ini", "*.INI", true},
      {"client", "*.*", true},  // "*.*" needs no dot
      {"client", "*.ini", false},
      {".hidden", "*", true},
      {"core.bpl.~new", "*.bpl", false},
      {"file.tar.gz", "*.gz", true},
      {"ac", "a*c", true},
      {"abcd", "a*c", false},
      {"mississippi", "*sip*i", true},
      {"abc", "*?*?*?*?", false},
      {"a.rpt", "?.rpt", true},
      {"ab.rpt", "?.rpt", false},
      {"я.txt", "?.txt", true},  // "?" is one character, not one byte
      {"ОТЧЁТ.TXT", "отчёт.*", true},
      {"Σ.dat", "σ.DAT", true},
      {"b1.dll", "[abc]1.dll", true},
      {"B1.dll", "[abc]1.dll", true},
      {"d1.dll", "[abc]1.dll", false},
      {"d1.dll", "[!abc]1.dll", true},
      {"a1.dll", "[!ABC]1.dll", false},
      {"M.x", "[a-z].x", true},
      {"5.x", "[a-z].x", false},
      {"-.x", "[a-].x", true},
      {"Ж.x", "[а-я].x", true},
  };
  for (const TMatchCase& c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Part), c.Matches) << c.Name << " ~ " << c.Part;
}

TEST(FileMask, SplitsAtEveryDelimiterAfterNormalising) {
  EXPECT_EQ(SplitMask("Reports\\*.rpt"), (std::vector<std::string>{"Reports", "*.rpt"}));
  EXPECT_EQ(SplitMask("a/b\\\\c\\"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitMask("").empty());
}

TEST(FileMask, InvalidPartsRaiseTheArgumentError) {
  const char* masks[] = {"<*.txt",        "a>b",       "a|b",        "a\"b",
                         "c:x",           "tab\tname", "[abc",       "\\*.*",
                         "\\\\server\\x", "a\\\\\\b",  "a\\\\\\\\b", "Reports\\[!x"};
  for (const char* mask : masks) {
    try {
      SplitMask(mask);
      ADD_FAILURE() << "no error for " << mask;
    } catch (const EArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid characters in search pattern") << mask;
      EXPECT_EQ(e.ClassName(), "EArgumentException");
    }
  }
}

// The letter fold itself is tested with platform::FoldCase; these check how file
// names use it.
TEST(FileNameCase, ComparesFoldedNames) {
  EXPECT_TRUE(SameFileName("Отчёты\\Ёлка.TXT", "ОТЧЁТЫ\\ёлка.txt"));
  EXPECT_FALSE(SameFileName("Straße", "STRASSE"));  // one-to-one fold only
  EXPECT_FALSE(SameFileName("a\xff", "a\xfe"));     // invalid bytes stay distinct
  EXPECT_LT(CompareFileNames("a", "B"), 0);
  EXPECT_LT(CompareFileNames("B", "c"), 0);
  EXPECT_LT(CompareFileNames("z", "а"), 0);  // Latin before Cyrillic
}

TEST(FileNameCase, DecodesEachStrayByteAsItsOwnCharacter) {
  // A cut sequence gives one character per byte, and decoding resumes right after.
  EXPECT_TRUE(DecodeUtf8("a\xE2\x82Ё") == U"a\xDCE2\xDC82Ё");
  EXPECT_TRUE(DecodeUtf8("\xFF\xC0\xAF") == U"\xDCFF\xDCC0\xDCAF");  // overlong "/"
  EXPECT_TRUE(FoldFileName("\xD0\x81\x80") == U"ё\xDC80");
  EXPECT_TRUE(FoldFileName("Lib\\A\xD0\x81Z") == U"lib\\aёz");  // ASCII before and after
}

}  // namespace
}  // namespace olm
