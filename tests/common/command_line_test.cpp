/*
 * Checks how a parameter list is searched, edited, turned back into one line and built from argv.
 * Lookups ignore case and treat the part before the first colon as the switch name, while removal
 * compares the whole parameter. The tests build their objects from a plain list through Line, so
 * no real command line is involved.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

TCommandLine Line(std::vector<std::string> params) { return TCommandLine(std::move(params)); }

TEST(CommandLine, HasSwitchMatchesNamePartOrWholeParameterIgnoringCase) {
  const TCommandLine cl = Line({"/updatemode", "/INI:C:\\a b\\x.ini", "/RootProcess:42"});
  EXPECT_TRUE(cl.HasSwitch("/UPDATEMODE"));
  EXPECT_TRUE(cl.HasSwitch("/ini"));
  EXPECT_TRUE(cl.HasSwitch("/ROOTPROCESS"));
  EXPECT_FALSE(cl.HasSwitch("/INSTANCE"));
  // A mere beginning of a name does not match: /UPDATE is not /updatemode.
  EXPECT_FALSE(cl.HasSwitch("/UPDATE"));
}

TEST(CommandLine, SwitchValueSplitsAtFirstColonAndTakesFirstOccurrence) {
  const TCommandLine cl = Line({"/INI:C:\\x.ini", "/PREFIX:a", "/prefix:b", "/INSTANCE"});
  // Only the first colon separates, so the drive colon stays in the value.
  EXPECT_EQ(cl.SwitchValue("/INI", "def"), "C:\\x.ini");
  EXPECT_EQ(cl.SwitchValue("/PREFIX", ""), "a");
  EXPECT_EQ(cl.SwitchValue("/INSTANCE", "def"), "");  // bare switch
  // The default is returned for an absent switch only; a bare switch gives an empty value.
  EXPECT_EQ(cl.SwitchValue("/REGNAME", "def"), "def");
}

TEST(CommandLine, RemoveSwitchRemovesWholeParameterOnly) {
  TCommandLine cl = Line({"/UPDATEMODE", "/ROOTPROCESS:1", "x"});
  cl.RemoveSwitch("/updatemode");
  cl.RemoveSwitch("/ROOTPROCESS");  // not a whole parameter: nothing happens
  cl.RemoveSwitch("/ABSENT");
  EXPECT_EQ(cl.Params(), (std::vector<std::string>{"/ROOTPROCESS:1", "x"}));
}

TEST(CommandLine, SwitchLineQuotesWhereNeeded) {
  using V = std::vector<std::string>;
  // A parameter is quoted when it is empty or holds a blank, a tab or a quote, and inner quotes
  // are doubled: a"b becomes "a""b".
  const std::pair<V, const char*> cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"/A", "/B:1"}, "/A /B:1"},
      {{"/INI:C:\\Program Files\\x.ini"}, "\"/INI:C:\\Program Files\\x.ini\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a\"b"}, "\"a\"\"b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"/AFTERUPDATE", ""}, "/AFTERUPDATE \"\""},
  };
  for (const auto& [params, expected] : cases) EXPECT_EQ(Line(params).SwitchLine(), expected);
}

TEST(CommandLine, FromArgsSkipsProgramPath) {
  const char* argv[] = {"/opt/olm/updater", "/UPDATEMODE", "/PREFIX:p"};
  const TCommandLine cl = TCommandLine::FromArgs(3, argv);
  EXPECT_EQ(cl.Params(), (std::vector<std::string>{"/UPDATEMODE", "/PREFIX:p"}));
}

}  // namespace
}  // namespace olm
