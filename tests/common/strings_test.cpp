/*
 * Pins down the string helpers with literal inputs and expected outputs: path normalising,
 * splitting and joining, shortening for messages, the developer switch and comparison without
 * regard to case. The larger rule sets run as tables in a loop that prints the failing input, the
 * smaller ones as single expectations. The developer switch is tested through TScopedEnv objects,
 * each limited to its own block or loop pass.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace olm {
namespace {

struct TNormalizeCase {
  const char* Input;
  const char* Expected;
};

TEST(NormalizePath, FollowsTheDelimiterRules) {
  // Trailing delimiters go however many there are, so "dir///" becomes "dir", but a path that is
  // nothing except one delimiter stays "/".
  const TNormalizeCase cases[] = {
      {"", ""},
      {"/", "/"},
      {"\\", "/"},
      {"\\\\server\\share", "//server/share"},   // a leading pair survives
      {"a\\\\b", "a/b"},                        // a pair after the first character collapses
      {"a\\\\\\b", "a//b"},                     // three: one pair, one left over
      {"a\\\\\\\\b", "a//b"},                   // four: two pairs
      {"C:\\Olm\\Client\\", "C:/Olm/Client"},   // trailing delimiter removed
      {"dir///", "dir"},
      {"a/b\\c", "a/b/c"},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.Input), c.Expected) << c.Input;
}

TEST(SplitDelimited, SplitsAtDelimiterAndBlanksHonouringQuotes) {
  using V = std::vector<std::string>;
  // Blanks around a delimiter add no items of their own: "  a ; b  " gives two, whereas "a;;b"
  // gives three with an empty one in the middle. Quotes keep blanks inside an item, a doubled
  // quote inside them stands for one, and an empty quoted pair is an item.
  const std::pair<const char*, V> cases[] = {
      {"", {}},
      {"   ", {}},
      {"a;b", {"a", "b"}},
      {"  a ; b  ", {"a", "b"}},
      {"a b;c", {"a", "b", "c"}},  // blanks separate as the delimiter does
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a", ""}},  // a delimiter at the very end adds one empty item
      {"a; ", {"a", ""}},
      {"\"C:\\Program Files\\x\";y", {"C:\\Program Files\\x", "y"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\";x", {"", "x"}},
      {"*.ocx;lib\\*.dll", {"*.ocx", "lib\\*.dll"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(SplitDelimited(input, ';'), expected) << input;
}

TEST(JoinName, JoinsNonEmptyPartsWithUnderscore) {
  EXPECT_EQ(JoinName("", ""), "");
  EXPECT_EQ(JoinName("a", ""), "a");
  EXPECT_EQ(JoinName("", "b"), "b");
  EXPECT_EQ(JoinName("a", "b"), "a_b");
}

TEST(SplitPair, TrimsBothParts) {
  EXPECT_EQ(SplitPair("  key  =  value ", '='), std::make_pair(std::string("key"), std::string("value")));
  EXPECT_EQ(SplitPair("  no sign  ", '='), std::make_pair(std::string("no sign"), std::string()));
  // The first sign splits; later ones stay in the second part.
  EXPECT_EQ(SplitPair("a=b=c", '='), std::make_pair(std::string("a"), std::string("b=c")));
  EXPECT_EQ(SplitPair("error: <x/>", ':'), std::make_pair(std::string("error"), std::string("<x/>")));
}

TEST(AppendWithSeparator, SkipsEmptyValuesAndLeadingSeparator) {
  std::string s;
  AppendWithSeparator(s, "", ", ");
  EXPECT_EQ(s, "");
  AppendWithSeparator(s, "a", ", ");
  EXPECT_EQ(s, "a");
  // An empty value must leave no trailing separator on text that already has content.
  AppendWithSeparator(s, "", ", ");
  EXPECT_EQ(s, "a");
  AppendWithSeparator(s, "b", ", ");
  EXPECT_EQ(s, "a, b");
}

TEST(ShortenForMessage, CutsAtHundredCharactersNotBytes) {
  const std::string ascii(150, 'x');
  EXPECT_EQ(ShortenForMessage(ascii), std::string(100, 'x'));
  EXPECT_EQ(ShortenForMessage("short"), "short");
  std::string cyrillic;
  for (int i = 0; i < 120; ++i) cyrillic += "ж";
  // The input is 240 bytes for 120 characters, so a cut at 100 bytes would keep just 50 of them.
  const std::string cut = ShortenForMessage(cyrillic);
  EXPECT_EQ(cut.size(), 200u);  // 100 two-byte characters, none split
  EXPECT_EQ(cut.substr(198), "ж");
}

TEST(IsDeveloperMode, OnlyTheExactValueOne) {
  {
    // The inner block ends this setting before the loop below tries other values.
    test::TScopedEnv env("developer", "1");
    EXPECT_TRUE(IsDeveloperMode());
  }
  for (const char* value : {"", "0", "11", "true", " 1"}) {
    test::TScopedEnv env("developer", std::string(value));
    EXPECT_FALSE(IsDeveloperMode()) << value;
  }
  test::TScopedEnv unset("developer", std::nullopt);
  EXPECT_FALSE(IsDeveloperMode());
}

TEST(SameText, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameText("/UpdateMode", "/UPDATEMODE"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_FALSE(SameText("жук", "ЖУК"));  // only ASCII letters fold
}

}  // namespace
}  // namespace olm
