/*
 * Runs the boot log against a private data folder and reads back the files it leaves. The fixture
 * points XDG_DATA_HOME at a temporary directory, sets the shared application identity and calls
 * InitLogFolder. The tests then write through WriteBootLog or LogError and check file names, bytes
 * and folder contents. The identity is process-wide state, so each test changes it freely and
 * TearDown puts the saved copy back.
 */
#include "common/boot_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/app_identity.h"
#include "common/errors.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

class BootLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy is taken before anything is changed; taken later, TearDown would restore the test's
    // own values.
    FSaved = AppIdentity();
    FData = std::make_unique<test::TScopedEnv>("XDG_DATA_HOME", FDir.Path().string());
    AppIdentity().AppName = "ClientUpdater";
    AppIdentity().InstancePrefix.clear();
    // Must come after the environment and AppName are set, since the folder path is derived from
    // both.
    InitLogFolder();
  }
  void TearDown() override { AppIdentity() = FSaved; }

  fs::path LogDir() const { return FDir / "ClientUpdater/ClientLog"; }

  test::TTempDir FDir;
  // Declared after FDir, so it is destroyed first and the variable no longer names the directory
  // when that goes.
  std::unique_ptr<test::TScopedEnv> FData;
  TAppIdentity FSaved;
};

TEST_F(BootLogTest, WritesTimeStampedLinesWithCrLf) {
  WriteBootLog("Updater is starting..");
  WriteBootLog("second");
  const std::string text = test::ReadFile(LogDir() / "OlmBoot.log");
  const std::regex line(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d Updater is starting\.\.\r\n)"
                        R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d second\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(BootLogTest, PrefixNamesTheFile) {
  AppIdentity().InstancePrefix = "A1";
  WriteBootLog("x");
  EXPECT_TRUE(fs::exists(LogDir() / "OlmBoot_A1.log"));
  EXPECT_FALSE(fs::exists(LogDir() / "OlmBoot.log"));
}

// A prefix from the command line never leaves the log folder and never loses a
// line: its unsafe bytes are escaped as in the lock names.
TEST_F(BootLogTest, PrefixIsEscapedIntoOneNameInTheLogFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "OlmBoot_..%2Fx.log"},
      {"a/b", "OlmBoot_a%2Fb.log"},
      {"Мх 1", "OlmBoot_%D0%9C%D1%85%201.log"},
  };
  for (const auto& [prefix, file] : cases) {
    SCOPED_TRACE(prefix);
    AppIdentity().InstancePrefix = prefix;
    WriteBootLog("line of " + prefix);
    EXPECT_NE(test::ReadFile(LogDir() / file).find("line of " + prefix), std::string::npos);
  }
  // Nothing beside the log folder, and nothing below it but the three files.
  EXPECT_FALSE(fs::exists(LogDir().parent_path() / "x.log"));
  // One file for each prefix: an unescaped slash would have made a subfolder or a file elsewhere,
  // and the count would differ.
  EXPECT_EQ(std::distance(fs::directory_iterator(LogDir()), fs::directory_iterator()), 3);
}

TEST_F(BootLogTest, RewriteStartsAfresh) {
  WriteBootLog("old");
  WriteBootLog("new", true);
  const std::string text = test::ReadFile(LogDir() / "OlmBoot.log");
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("new"), std::string::npos);
}

TEST_F(BootLogTest, LineIsLostSilentlyWhenFolderIsGone) {
  // WriteBootLog does not create the folder again; the line is dropped and the caller sees no
  // exception.
  fs::remove_all(LogDir());
  EXPECT_NO_THROW(WriteBootLog("lost"));
  EXPECT_FALSE(fs::exists(LogDir() / "OlmBoot.log"));
}

TEST_F(BootLogTest, LogErrorWritesClassNameAndMessage) {
  LogError(ENError("Не найден файл параметров \"x.ini\"", -1));
  LogError(std::runtime_error("plain"));
  const std::string text = test::ReadFile(LogDir() / "OlmBoot.log");
  // The leading space is the one after the time stamp, so the class name must directly follow it.
  EXPECT_NE(text.find(" ENError: Не найден файл параметров \"x.ini\"\r\n"), std::string::npos);
  // A standard exception is logged under the general name Exception, not under its C++ type.
  EXPECT_NE(text.find(" Exception: plain\r\n"), std::string::npos);
}

TEST_F(BootLogTest, InitLogFolderFollowsAppName) {
  AppIdentity().AppName = "OLM2";
  InitLogFolder();
  EXPECT_TRUE(fs::is_directory(FDir / "OLM2/ClientLog"));
  EXPECT_EQ(AppIdentity().LogFolder, (FDir / "OLM2/ClientLog").string() + "/");
}

}  // namespace
}  // namespace olm
