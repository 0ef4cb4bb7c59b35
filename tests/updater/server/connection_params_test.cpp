/*
 * Checks how the sections of a connection file merge into one sorted list of name=value lines,
 * matched without regard to case, and how the process-wide copy of that list is cached. Ini text
 * goes through FromText for the merge and duplicate tests, while the sorting test builds its list
 * by hand with Add and SetValue. The process-wide tests write real files, point
 * AppIdentity().IniFileName at them and read through GetConnectionParam. That name and the cached
 * list are shared by the whole process, so their fixture restores the one and resets the other.
 */
#include "updater/server/connection/connection_params.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/app_identity.h"
#include "tests/support/temp_dir.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

TConnectionParams FromText(const std::string& text) {
  TIniFile ini;
  ini.LoadFromText(text);
  return TConnectionParams::FromIniFile(ini);
}

struct TMergeCase {
  const char* Name;
  std::string File;
  std::map<std::string, std::string> Expected;  // name -> value; "" = absent or empty
  // Value returns "" for a missing key as well as for an empty one, so absence needs this separate
  // check through Contains.
  std::vector<std::string> Absent;               // keys that must not be in the list
};

class ConnectionParamsMergeTest : public ::testing::TestWithParam<TMergeCase> {};

TEST_P(ConnectionParamsMergeTest, MergesTheSections) {
  const TConnectionParams params = FromText(GetParam().File);
  for (const auto& [name, value] : GetParam().Expected) EXPECT_EQ(params.Value(name), value) << name;
  for (const std::string& name : GetParam().Absent) EXPECT_FALSE(params.Contains(name)) << name;
}

// ServerMode names the section merged after COMMON and SERVER: "Other" picks [OTHER]. If the mode
// is missing or empty, a CORBA section sets it to CORBA; without that section the mode stays
// absent and [HTTP] is left out.
INSTANTIATE_TEST_SUITE_P(
    Files, ConnectionParamsMergeTest,
    ::testing::Values(
        TMergeCase{"NoSections",
                   "ServerMode=HTTP\r\nURL=http://srv/app\r\n; a comment\r\nLibPath=a.ocx\r\n",
                   {{"servermode", "HTTP"}, {"URL", "http://srv/app"}, {"LIBPATH", "a.ocx"}},
                   {}},
        TMergeCase{"HttpModeAnyCase",
                   "[COMMON]\nLibPath=x.ocx\n[SERVER]\nServerMode=http\nClientCompression=FALSE\n"
                   "[HTTP]\nURL=http://srv/\nHttpLib=WINHTTP\n[CORBA]\nServer=h:1\n",
                   {{"LibPath", "x.ocx"},
                    {"ServerMode", "http"},
                    {"ClientCompression", "FALSE"},
                    {"URL", "http://srv/"},
                    {"HttpLib", "WINHTTP"}},
                   {"Server"}},
        TMergeCase{"CorbaSectionWithoutMode",
                   "[SERVER]\nInteractive=TRUE\n[CORBA]\nServer=h:1\nUseSSL=1\n[HTTP]\nURL=u\n",
                   {{"ServerMode", "CORBA"}, {"Server", "h:1"}, {"UseSSL", "1"}},
                   {"URL"}},
        TMergeCase{"EmptyModeWithCorbaSection",
                   "[SERVER]\nServerMode=\n[CORBA]\nServer=h:1\n",
                   {{"ServerMode", "CORBA"}, {"Server", "h:1"}},
                   {}},
        TMergeCase{"NoModeNoCorba",
                   "[SERVER]\nInteractive=TRUE\n[HTTP]\nURL=u\n",
                   {{"Interactive", "TRUE"}},
                   {"ServerMode", "URL"}},
        TMergeCase{"ModeNamesAnySection",
                   "[server]\nservermode=Other\n[OTHER]\nKey=v\n[HTTP]\nURL=u\n",
                   {{"Key", "v"}, {"ServerMode", "Other"}},
                   {"URL"}},
        TMergeCase{"OtherSectionsIgnored",
                   "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=u\n[EXTRA]\nSecret=s\n",
                   {{"URL", "u"}},
                   {"Secret"}},
        TMergeCase{"CommonBeforeServer",
                   "[COMMON]\nURL=common\n[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http\n",
                   // Two values of one key: the line that sorts first wins.
                   {{"URL", "common"}},
                   {}},
        TMergeCase{"FirstSortedValueWins",
                   "[COMMON]\nHttpLib=winhttp\n[SERVER]\nServerMode=HTTP\n[HTTP]\nHttpLib=INDY\n",
                   {{"HttpLib", "INDY"}},
                   {}}),
    test::TRowName());

TEST(ConnectionParamsTest, IdenticalLinesAreKeptOnce) {
  const TConnectionParams params =
      FromText("[COMMON]\nURL=u\nKey=v\n[SERVER]\nServerMode=HTTP\nkey=V\n[HTTP]\nURL=u\n");
  // Five lines go in and three remain: key=V equals Key=v apart from case, and the spelling added
  // first is the one kept.
  EXPECT_EQ(params.Lines(), (std::vector<std::string>{"Key=v", "ServerMode=HTTP", "URL=u"}));
}

TEST(ConnectionParamsTest, LinesStaySortedWithoutRegardToCase) {
  TConnectionParams params;
  // Case folding covers Cyrillic too: "a=1" and "ключ=З" repeat earlier lines, so six calls leave
  // four lines.
  for (const char* line : {"b=2", "A=1", "Ключ=з", "c=3", "a=1", "ключ=З"}) params.Add(line);
  EXPECT_EQ(params.Lines(), (std::vector<std::string>{"A=1", "b=2", "c=3", "Ключ=з"}));
  EXPECT_EQ(params.Value("КЛЮЧ"), "з");
  EXPECT_EQ(params.Value("missing"), "");
  // SetValue finds "b=2" under the name "B" and replaces it, so the count stays at four.
  params.SetValue("B", "20");
  EXPECT_EQ(params.Value("b"), "20");
  EXPECT_EQ(params.Lines().size(), 4u);
}

// The process-wide list reads IniFileName once and keeps what it read.
class ProcessConnectionParamsTest : public ::testing::Test {
 protected:
  // A list cached by an earlier test would otherwise answer for this one.
  void SetUp() override { ResetConnectionParams(); }
  void TearDown() override {
    AppIdentity().IniFileName = FSavedName;
    ResetConnectionParams();
  }

  test::TTempDir FDir;
  // Initialized when the fixture is constructed, before the test body changes the name.
  const std::string FSavedName = AppIdentity().IniFileName;
};

TEST_F(ProcessConnectionParamsTest, ReadsTheConnectionFileOnce) {
  const auto file = FDir / "Olm2Clnt.ini";
  test::WriteFile(file, "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://one/\r\n");
  AppIdentity().IniFileName = file.string();
  EXPECT_EQ(GetConnectionParam("url"), "http://one/");

  // The same file gets new content, but the cached list keeps answering until the reset.
  test::WriteFile(file, "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://two/\r\n");
  EXPECT_EQ(GetConnectionParam("URL"), "http://one/");
  ResetConnectionParams();
  EXPECT_EQ(GetConnectionParam("URL"), "http://two/");
}

TEST_F(ProcessConnectionParamsTest, EmptyWithoutAFile) {
  AppIdentity().IniFileName = "";
  EXPECT_TRUE(ConnectionParams()->Empty());
  // Without this reset the second check would see the empty list cached by the first and would not
  // look at missing.ini.
  ResetConnectionParams();
  AppIdentity().IniFileName = (FDir / "missing.ini").string();
  EXPECT_TRUE(ConnectionParams()->Empty());
  EXPECT_EQ(GetConnectionParam("ServerMode"), "");
}

}  // namespace
}  // namespace olm
