/*
 * Checks how the version in the client's program file shapes the registry root, which older
 * settings are copied to a new root, and what startup values a command line yields. The fixture
 * empties the registry branch and names a client file without creating it. Tests then write a
 * client of a chosen version and markers under chosen keys, and look where the markers turn up.
 */
#include "updater/app/client_environment.h"

#include <gtest/gtest.h>

#include "common/app_identity.h"
#include "common/command_line.h"
#include "tools/mkversion/pe_image_writer.h"
#include "tools/mkversion/version_block_writer.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

// A stand-in client program whose version resource says `version`.
void WriteClient(const fs::path& file, const std::string& version) {
  platform::TVersionDefinition def;
  def.FileVersion = def.ProductVersion = platform::TVersionNumber::Parse(version);
  test::WriteFile(file, platform::BuildPeImageWithVersion(platform::BuildVersionBlock(def),
                                                          platform::TPeFormat::Pe32,
                                                          platform::kLanguageRussian));
}

class ClientEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::TRegistry reg;
    reg.DeleteKey("\\Software\\TIV");
    FClient = FDir / "ClientShell.exe";
  }

  // The key must end with a backslash, as the section name is appended directly.
  static void WriteMarker(const std::string& key, const std::string& value) {
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(key + "Updater", true));
    reg.WriteString("Path", value);
  }

  // A missing section and a missing value both give a text that no test stores, so absence can be
  // told from a marker.
  static std::string ReadMarker(const std::string& key) {
    platform::TRegistry reg;
    if (!reg.OpenKey(key + "Updater", false) || !reg.ValueExists("Path")) return "<none>";
    return reg.ReadString("Path");
  }

  test::TTempDir FDir;
  fs::path FClient;
};

TEST_F(ClientEnvironmentTest, RootCarriesVersionPrefixAndRegistryName) {
  WriteClient(FClient, "5.3.1.7");
  EXPECT_EQ(VersionedRegistryRoot("ClientUpdater", FClient, ""), "\\Software\\TIV\\ClientUpdater\\5.3\\");
  EXPECT_EQ(VersionedRegistryRoot("ClientUpdater", FClient, "p_r"),
            "\\Software\\TIV\\ClientUpdater\\5.3_p_r\\");
}

TEST_F(ClientEnvironmentTest, RootWithoutVersionInformationIsStable) {
  // No client file exists yet here, and further down it holds plain text: both give a root without
  // a version part.
  EXPECT_EQ(VersionedRegistryRoot("ClientUpdater", FClient, ""), "\\Software\\TIV\\ClientUpdater\\");
  EXPECT_EQ(VersionedRegistryRoot("ClientUpdater", FClient, "p"), "\\Software\\TIV\\ClientUpdater_p\\");
  test::WriteFile(FClient, "not a program");
  EXPECT_EQ(VersionedRegistryRoot("ClientUpdater", FClient, ""), "\\Software\\TIV\\ClientUpdater\\");
}

struct TCarryCase {
  const char* Version;
  std::vector<const char*> Existing;  // minor versions whose keys exist
  const char* Copied;                 // the minor version copied, or "" for none
};

TEST_F(ClientEnvironmentTest, CarriesOverNearestOlderMinorAtMostTwoBack) {
  // For client 5.3 the minors 5.2 and 5.1 are candidates, nearest first, and 5.0 is too old. The
  // search stays within the major version, so 5.0 does not take 4.9.
  const TCarryCase cases[] = {
      {"5.3", {"5.1"}, "5.1"},
      {"5.3", {"5.2", "5.1"}, "5.2"},
      {"5.3", {"5.0"}, ""},  // three back: not looked at
      {"5.0", {"4.9"}, ""},
      {"5.1", {"5.0"}, "5.0"},
      {"5.3", {"5.3", "5.2"}, ""},  // the root exists: nothing copied
  };
  for (const auto& c : cases) {
    // Called by hand to empty the registry, or keys left by the previous row would be found by
    // this one.
    SetUp();
    WriteClient(FClient, c.Version);
    // The marker's value is its own version, so the value found in the new root tells which key
    // was copied.
    for (const char* v : c.Existing) WriteMarker(std::string("\\Software\\TIV\\ClientUpdater\\") + v + "\\", v);
    const std::string copied = CarryOverOlderSettings("ClientUpdater", FClient, "");
    const std::string root = VersionedRegistryRoot("ClientUpdater", FClient, "");
    if (*c.Copied) {
      EXPECT_EQ(copied, std::string("\\Software\\TIV\\ClientUpdater\\") + c.Copied + "\\") << c.Version;
      EXPECT_EQ(ReadMarker(root), c.Copied) << c.Version;
      EXPECT_EQ(ReadMarker(copied), c.Copied) << "the older key remains";
    } else {
      EXPECT_EQ(copied, "") << c.Version;
    }
  }
}

TEST_F(ClientEnvironmentTest, CarryOverHonoursRegistryName) {
  WriteClient(FClient, "5.3");
  WriteMarker("\\Software\\TIV\\ClientUpdater\\5.2_p_r\\", "named");
  // An older key without the name: taking it would put the wrong marker into the new root.
  WriteMarker("\\Software\\TIV\\ClientUpdater\\5.2\\", "plain");
  CarryOverOlderSettings("ClientUpdater", FClient, "p_r");
  EXPECT_EQ(ReadMarker("\\Software\\TIV\\ClientUpdater\\5.3_p_r\\"), "named");
}

TEST(InstanceName, ReplacesBackslashesAndKeepsUnderscore) {
  EXPECT_EQ(MakeInstanceName("ClientUpdater", "a\\b"), "TIV Soft Mutex: ClientUpdater_a_b");
  EXPECT_EQ(MakeInstanceName("ClientUpdater", ""), "TIV Soft Mutex: ClientUpdater_");
}

TEST_F(ClientEnvironmentTest, StartupValuesFromTheCommandLine) {
  // The identity is shared by the process, so it is put back at the end for the tests that follow.
  const TAppIdentity saved = AppIdentity();
  AppIdentity().AppName = "ClientUpdater";
  WriteClient(FClient, "5.3");
  const TCommandLine cl({"/PREFIX:p", "/regname:r", "/INI:/etc/olm/x.ini"});
  ComputeStartupValues(cl, FDir.Path(), FClient);
  // The registry name joins both arguments to p_r, while the instance name uses the prefix alone.
  EXPECT_EQ(AppIdentity().InstancePrefix, "p");
  EXPECT_EQ(AppIdentity().RegName, "p_r");
  EXPECT_EQ(AppIdentity().RegistryRoot, "\\Software\\TIV\\ClientUpdater\\5.3_p_r\\");
  EXPECT_EQ(AppIdentity().IniFileName, "/etc/olm/x.ini");
  EXPECT_EQ(AppIdentity().InstanceName, "TIV Soft Mutex: ClientUpdater_p");

  // Without arguments the values of the first run must be replaced, not kept, and the ini file
  // falls back to the given folder.
  ComputeStartupValues(TCommandLine(), FDir.Path(), FClient);
  EXPECT_EQ(AppIdentity().IniFileName, (FDir / "Olm2Clnt.ini").string());
  EXPECT_EQ(AppIdentity().RegName, "");
  AppIdentity() = saved;
}

}  // namespace
}  // namespace olm
