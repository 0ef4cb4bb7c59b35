/*
 * Checks the updater's settings: the built-in XML list of resources and its filtering, the values
 * kept in the registry, the choice of the effective update kind, and the merging of connection
 * settings over the client's ini file. The resource tests work on plain strings. The others use a
 * fixture that points the registry, the application identity and the ini file at a temporary
 * folder. Settings are reached either through a local object or through the process-wide instance,
 * which exists between Init and Done.
 */
#include "updater/engine/updater_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/app_identity.h"
#include "common/ini_file.h"
#include "platform/code_page.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

using olm::test::ReadFile;
using olm::test::TScopedEnv;
using olm::test::TTempDir;
using olm::test::WriteFile;
using platform::TRegistry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The root ends with a delimiter, and the section name "Updater" is appended to it to give the key
// below.
constexpr const char* kRoot = "\\Software\\TIV\\ClientUpdater\\5.3\\";
constexpr const char* kSection = "\\Software\\TIV\\ClientUpdater\\5.3\\Updater";

// Private hives, a versioned registry root and a connection file in a temporary
// folder; the process-wide instance is freed after each test.
class UpdaterParamsTest : public ::testing::Test {
 protected:
  // The identity is global, so it is copied in the initialiser list, before the body overwrites
  // three of its fields.
  UpdaterParamsTest() : FSaved(AppIdentity()) {
    AppIdentity().RegistryRoot = kRoot;
    AppIdentity().ClientExeName = "ClientShell.exe";
    AppIdentity().IniFileName = (FDir / "Olm2Clnt.ini").string();
  }
  ~UpdaterParamsTest() override {
    // The instance is freed while the test identity is still in force; the saved identity comes
    // back after that.
    TUpdaterParams::Done();
    AppIdentity() = FSaved;
  }

  static void Store(const std::function<void(TRegistry&)>& write) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSection, true));
    write(reg);
  }

  TTempDir FDir;
  // Declared after FDir because its value is built from that folder's path; members are
  // initialised in order of declaration.
  TScopedEnv FHives{"OLM_REGISTRY_DIR", (FDir / "registry").string()};
  TAppIdentity FSaved;
};

TEST(UpdaterParamsResources, TheBuiltInListIsOneExactLine) {
  // The comparison includes the blanks between elements and the absence of line breaks. The
  // program name passed in appears in upper case.
  const std::string expected =
      "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>"
      "    <RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
      "      <ITEM>        <ITEM PATH=\"*.INI\"/>      </ITEM>    </RESOURCE>"
      "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
      "      <ITEM>        <ITEM PATH=\"UPDATER.EXE\"/>      </ITEM>    </RESOURCE>"
      "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
      "      <ITEM>        <ITEM PATH=\"CLIENTSHELL.EXE\"/>        <ITEM PATH=\"*.OCX\"/>"
      "        <ITEM PATH=\"DROPCACHE.BAT\"/>        <ITEM PATH=\"*.BPL\"/>      </ITEM>"
      "    </RESOURCE>  </RESOURCE> </RESOURCELIST>";
  EXPECT_EQ(TUpdaterParams::BuiltInResourceList("ClientShell.exe"), expected);
}

TEST(UpdaterParamsResources, TheClientMaskFollowsTheClientProgramName) {
  // The ampersand shows that the name is escaped when the list is built: unescaped, it would make
  // the XML malformed. Parsing turns it back into a plain character.
  const std::string list = TUpdaterParams::BuiltInResourceList("Shell&Co.exe");
  const TXMLNode root = ParseXMLRoot(list);
  TXMLNode container, client, items;
  ASSERT_TRUE(FindChild(root, "RESOURCE", container));
  std::vector<std::string> paths;
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string name;
    GetAttrStr(resource, "NAME", name);
    // The other resources have fixed masks; the program name goes into this one.
    if (name != "CLIENT") continue;
    ASSERT_TRUE(FindChild(resource, "ITEM", items));
    for (const TXMLNode& item : ChildElements(items)) paths.push_back(GetRequiredAttr(item, "PATH").ToString());
  }
  EXPECT_THAT(paths, ElementsAre("SHELL&CO.EXE", "*.OCX", "DROPCACHE.BAT", "*.BPL"));
}

TEST(UpdaterParamsResources, ResNames) {
  // An item is taken by its position in the first RESOURCE container, whatever its own element
  // name. In the "exactly 1" row A has a leading blank, B holds a word and C has no attribute, so
  // they are passed over; D counts because attribute names ignore case. A missing NAME does no
  // harm on an item that is filtered out.
  const struct {
    const char* Label;
    std::string Xml;
    bool RequiredOnly;
    std::vector<std::string> Names;
  } cases[] = {
      {"built-in, required", TUpdaterParams::BuiltInResourceList("ClientShell.exe"), true,
       {"UPDATER", "CLIENT"}},
      {"built-in, all", TUpdaterParams::BuiltInResourceList("ClientShell.exe"), false,
       {"INI", "UPDATER", "CLIENT"}},
      {"container found without regard to case",
       "<RESOURCELIST><other/><resource><RESOURCE NAME=\"A\" REQUIRED=\"1\"/></resource></RESOURCELIST>",
       true, {"A"}},
      {"only the first container counts",
       "<L><RESOURCE><X NAME=\"A\" REQUIRED=\"1\"/></RESOURCE><RESOURCE><X NAME=\"B\" REQUIRED=\"1\"/>"
       "</RESOURCE></L>",
       true, {"A"}},
      {"REQUIRED must be exactly 1",
       "<L><RESOURCE><R NAME=\"A\" REQUIRED=\" 1\"/><R NAME=\"B\" REQUIRED=\"true\"/>"
       "<R NAME=\"C\"/><R NAME=\"D\" required=\"1\"/></RESOURCE></L>",
       true, {"D"}},
      {"an optional item may lack NAME", "<L><RESOURCE><R REQUIRED=\"0\"/></RESOURCE></L>", true, {}},
      {"no container", "<RESOURCELIST CAPTION=\"x\"/>", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(TUpdaterParams::GetResNames(ParseXMLRoot(c.Xml), c.RequiredOnly), c.Names);
  }
}

TEST(UpdaterParamsResources, ARequiredItemWithoutNameRaises) {
  // Here the item passes the filter, so its missing NAME is an error, and the message names both
  // the element and the attribute.
  const TXMLNode root = ParseXMLRoot("<L><RESOURCE><RESOURCE REQUIRED=\"1\"/></RESOURCE></L>");
  try {
    TUpdaterParams::GetResNames(root, true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "XMLPr: XML node \"RESOURCE\" has no attribute \"NAME\"");
  }
}

TEST_F(UpdaterParamsTest, ResDataStartsAsTheBuiltInListAndParsesToItsRoot) {
  TUpdaterParams params;
  EXPECT_EQ(params.ResData(), TUpdaterParams::BuiltInResourceList("ClientShell.exe"));
  EXPECT_EQ(params.GetResData().Name(), "RESOURCELIST");
  // The setter accepts any text; the error comes when the text is parsed on request.
  params.SetResData("no xml root here");
  EXPECT_THROW(params.GetResData(), Exception);
}

TEST_F(UpdaterParamsTest, AFreshRegistryGivesTheDefaultsAndCreatesTheSection) {
  // There is no implicit creation: access before Init raises, and the last line of this test
  // expects the same after Done.
  EXPECT_THROW(UpdaterParams(), Exception);
  TUpdaterParams::Init();
  TUpdaterParams& params = UpdaterParams();
  EXPECT_EQ(params.CurrentSection(), "Updater");
  EXPECT_EQ(params._UpdateKind(), 3);
  EXPECT_EQ(params.ServerUpdateKind(), 1);
  EXPECT_EQ(params.CheckUpdate(), 1);
  EXPECT_EQ(params.Path(), "");
  EXPECT_EQ(params.ExPathes(), "");
  EXPECT_FALSE(params.isTakedServer());
  EXPECT_EQ(params.ConnectionIni(), "");
  EXPECT_EQ(params.UpdateKind(), 3) << "no recommendation: the remote update follows";
  TRegistry reg;
  // Opened without permission to create, so success proves that Init made the section. It holds no
  // values: the defaults live in the object and are not written out.
  ASSERT_TRUE(reg.OpenKey(kSection, false));
  EXPECT_THAT(reg.GetValueNames(), IsEmpty());
  TUpdaterParams::Done();
  EXPECT_THROW(UpdaterParams(), Exception);
}

TEST_F(UpdaterParamsTest, SettersWriteThroughAndInitLoadsThem) {
  {
    // This local object is gone before the checks, so what the process-wide instance shows below
    // was loaded from the registry.
    TUpdaterParams params;
    params.Load();
    params.Set_UpdateKind(4);
    params.SetServerUpdateKind(2);
    params.SetCheckUpdate(0);
    params.SetPath("\\\\srv\\Обновление");
    // The list mixes a bare entry and a quoted one with a blank, and has to come back character
    // for character, quotes included.
    params.SetExPathes("\\\\a\\x;\"\\\\b\\with space\"");
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kSection, false));
  EXPECT_EQ(reg.ReadInteger("UpdateKind"), 4);
  EXPECT_EQ(reg.GetDataType("Path"), platform::TRegDataType::String);

  TUpdaterParams::Init();
  EXPECT_EQ(UpdaterParams()._UpdateKind(), 4);
  EXPECT_EQ(UpdaterParams().ServerUpdateKind(), 2);
  EXPECT_EQ(UpdaterParams().CheckUpdate(), 0);
  EXPECT_EQ(UpdaterParams().Path(), "\\\\srv\\Обновление");
  EXPECT_EQ(UpdaterParams().ExPathes(), "\\\\a\\x;\"\\\\b\\with space\"");
}

TEST_F(UpdaterParamsTest, EffectiveUpdateKind) {
  // The server's kind replaces the chosen one when the choice is 3 and a recommendation was
  // received. So 3 with server kind 2 gives 2, while 4 with server kind 1 stays 4, and 3 without a
  // recommendation stays 3.
  const struct {
    int Chosen;
    bool Taken;
    int ServerKind;
    int Effective;
  } cases[] = {
      {3, true, 1, 1},   // as the server recommends
      {3, true, 2, 2},
      {3, false, 1, 3},  // no recommendation received
      {4, true, 1, 4},   // only 3 is replaced
      {1, true, 2, 1},
      {2, true, 1, 2},
      {0, true, 2, 0},
  };
  TUpdaterParams params;
  params.Load();
  for (const auto& c : cases) {
    // One object serves all rows, so each row sets all three inputs and nothing carries over from
    // the row before.
    params.Set_UpdateKind(c.Chosen);
    params.SetServerUpdateKind(c.ServerKind);
    params.SetTakedServer(c.Taken);
    EXPECT_EQ(params.UpdateKind(), c.Effective)
        << "chosen " << c.Chosen << ", taken " << c.Taken << ", server " << c.ServerKind;
  }
}

TEST_F(UpdaterParamsTest, ConnectionIniFileWithoutOverlayIsTheClientsFile) {
  const std::string file =
      "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://app:8080/\r\nHttpLib=INDY\r\n";
  WriteFile(AppIdentity().IniFileName, file);
  TUpdaterParams params;
  const std::unique_ptr<TIniFile> ini = params.CreateConnectionIniFile();
  // The expected text comes from reading the same file directly, so the check does not depend on
  // how the ini class formats its text.
  TIniFile expected(AppIdentity().IniFileName);
  EXPECT_EQ(ini->Text(), expected.Text());
  EXPECT_EQ(ini->ReadString("http", "url", ""), "http://app:8080/");
}

TEST_F(UpdaterParamsTest, ConnectionIniOverlaysEveryKeyInMemoryOnly) {
  // The file on disk is in the ANSI code page, whereas the overlay below is passed as UTF-8;
  // values read back are UTF-8 in both cases.
  const std::string file = platform::Utf8ToAnsi(
      "[SERVER]\r\nServerMode=CORBA\r\nInteractive=TRUE\r\n[CORBA]\r\nServer=старый\r\n");
  WriteFile(AppIdentity().IniFileName, file);
  TUpdaterParams params;
  // The overlay uses bare line feeds and a lower-case section name. "[server]" must merge into the
  // existing "SERVER" instead of adding a second section, while the new "HTTP" goes to the end.
  params.SetConnectionIni(
      "[server]\nServerMode=HTTP\n[HTTP]\nURL=http://upd:9090/\nProxyEnable=FALSE\n"
      "[CORBA]\nServer=новый\n");
  const std::unique_ptr<TIniFile> ini = params.CreateConnectionIniFile();
  EXPECT_EQ(ini->ReadString("SERVER", "ServerMode", ""), "HTTP");
  EXPECT_EQ(ini->ReadString("SERVER", "Interactive", ""), "TRUE") << "other keys stay";
  EXPECT_EQ(ini->ReadString("HTTP", "URL", ""), "http://upd:9090/");
  EXPECT_EQ(ini->ReadString("HTTP", "ProxyEnable", ""), "FALSE");
  EXPECT_EQ(ini->ReadString("CORBA", "Server", ""), "новый");
  EXPECT_THAT(ini->ReadSections(), ElementsAre("SERVER", "CORBA", "HTTP"));
  EXPECT_EQ(ReadFile(AppIdentity().IniFileName), file) << "nothing is written to disk";
}

TEST_F(UpdaterParamsTest, ConnectionIniWithoutAClientFileStandsAlone) {
  TUpdaterParams params;
  params.SetConnectionIni("[SERVER]\nServerMode=HTTP\n");
  const std::unique_ptr<TIniFile> ini = params.CreateConnectionIniFile();
  EXPECT_EQ(ini->ReadString("SERVER", "ServerMode", ""), "HTTP");
  // The overlay is enough by itself, and the client's missing file must not be created as a side
  // effect.
  EXPECT_FALSE(std::filesystem::exists(AppIdentity().IniFileName));
}

}  // namespace
}  // namespace olm
