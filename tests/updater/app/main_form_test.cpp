/*
 * Runs the program's start routine inside the test process, with hooks in place of loading
 * parameters, the startup sequence and restoring the window. The startup hook is where a test acts
 * on the running instance: it reads the log, raises a signal, starts a second instance or notifies
 * the first. The last test starts the real program as a child process instead.
 */
#include "updater/app/main_form.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "platform/instance_channel.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/support/scripted_ui.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

class MainFormTest : public ::testing::Test {
 protected:
  // The identity is saved before the name changes. The data folder variable points into FDir,
  // where BootLog looks for the log.
  void SetUp() override {
    FSaved = AppIdentity();
    AppIdentity().AppName = "ClientUpdater";
    FData = std::make_unique<test::TScopedEnv>("XDG_DATA_HOME", FDir.Path().string());
  }
  void TearDown() override { AppIdentity() = FSaved; }

  std::string BootLog() const {
    const fs::path file = FDir / "ClientUpdater/ClientLog/OlmBoot.log";
    return fs::exists(file) ? test::ReadFile(file) : "";
  }

  test::TTempDir FDir;
  // Members are destroyed in reverse order, so the variable gets its old value back before the
  // folder is removed.
  std::unique_ptr<test::TScopedEnv> FData;
  TAppIdentity FSaved;
  test::TScriptedUI FUI;
};

TEST_F(MainFormTest, WritesFirstLineThenRunsSequence) {
  TStartHooks hooks;
  int loads = 0;
  hooks.LoadUpdateParams = [&] {
    ++loads;
    EXPECT_NE(AppIdentity().RegistryRoot.find("ClientUpdater"), std::string::npos);
  };
  hooks.RunStartupSequence = [&] {
    EXPECT_NE(BootLog().find("Updater is starting..\r\n"), std::string::npos);
    return 7;
  };
  // The 7 returned by the startup hook must come out as the status of Start.
  EXPECT_EQ(TMainForm::Start(TCommandLine({"/PREFIX:"}), platform::ProgramFolder(), hooks), 7);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(AppIdentity().AppTitle, kUpdaterTitle);
  EXPECT_TRUE(AppIdentity().InstanceName.empty());  // cleared when the program ends
}

TEST_F(MainFormTest, SecondStartEndsSilently) {
  TStartHooks inner;
  bool innerRan = false;
  inner.RunStartupSequence = [&] {
    innerRan = true;
    return 0;
  };
  TStartHooks outer;
  // Begins at -1, so the 0 expected below proves that the inner call returned.
  int innerStatus = -1;
  outer.RunStartupSequence = [&] {
    // The outer start is still running and holds the same instance name, so the inner hook must
    // not run.
    innerStatus = TMainForm::Start(TCommandLine(), platform::ProgramFolder(), inner);
    return 0;
  };
  EXPECT_EQ(TMainForm::Start(TCommandLine(), platform::ProgramFolder(), outer), 0);
  EXPECT_EQ(innerStatus, 0);
  EXPECT_FALSE(innerRan);
  EXPECT_EQ(FUI.Messages.size(), 0u);
}

TEST_F(MainFormTest, SessionEndWritesTwoLinesAndEndsTheLoop) {
  TStartHooks hooks;
  hooks.RunStartupSequence = [] {
    ::raise(SIGTERM);
    // The signal was raised before the loop began; the loop must still notice it and end.
    return platform::MainLoop().Run();
  };
  EXPECT_EQ(TMainForm::Start(TCommandLine(), platform::ProgramFolder(), hooks), TMainForm::kSessionEndStatus);
  const std::string log = BootLog();
  const size_t first = log.find(" System shutdown signal received.\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from the first match makes sure that this text comes after the shutdown line.
  EXPECT_NE(log.find(" ClientUpdater Client ", first), std::string::npos);
  EXPECT_NE(log.find(" successfully quitted.\r\n", first), std::string::npos);
}

// The signal may end the work before the main loop has read it: the exit status is
// still that of the session end.
TEST_F(MainFormTest, SessionEndStatusAlsoWhenTheLoopNeverRan) {
  TStartHooks hooks;
  hooks.RunStartupSequence = [] {
    ::raise(SIGTERM);
    // This 1 must not reach the caller: the session end status takes its place.
    return 1;
  };
  EXPECT_EQ(TMainForm::Start(TCommandLine(), platform::ProgramFolder(), hooks), TMainForm::kSessionEndStatus);
}

TEST_F(MainFormTest, InstanceMessageRestoresMainWindow) {
  TStartHooks hooks;
  hooks.RestoreMainWindow = [this] { FUI.RestoreMainWindow(); };
  hooks.RunStartupSequence = [this] {
    EXPECT_TRUE(platform::TInstanceChannel::Notify(AppIdentity().InstanceName));
    // The message is handled by the main loop of this thread, so the poll runs the loop between
    // checks; a plain sleep would never see the call arrive.
    test::PollUntil([this] { return FUI.RestoreCalls != 0; }, test::kPollDeadline,
                    [] { platform::MainLoop().ProcessEvents(); });
    return 0;
  };
  TMainForm::Start(TCommandLine({"/PREFIX:x"}), platform::ProgramFolder(), hooks);
  EXPECT_EQ(FUI.RestoreCalls, 1);
  // Start has returned, so nothing listens under that name any more.
  EXPECT_FALSE(platform::TInstanceChannel::Notify("TIV Soft Mutex: ClientUpdater_x"));
}

// The real program without a connection file: it writes its first boot-log line,
// loads its parameters (leaving their registry section behind), then ends with the
// error of the missing file.
TEST_F(MainFormTest, ProgramStartsAndLoadsItsParameters) {
  const fs::path program = platform::ProgramFolder() / "../../../updater/app/updater";
  ASSERT_TRUE(fs::exists(program)) << program;
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), "updater", "/PREFIX:e2e", static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the exit handlers copied from the test program.
    // The 127 would pass the non-zero check, but the absent log then fails the test.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // The child inherits the data folder variable, and its prefix e2e becomes part of the log name
  // and of the registry key below.
  const fs::path log = FDir / "ClientUpdater/ClientLog/OlmBoot_e2e.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(test::ReadFile(log).find("Updater is starting..\r\n"), std::string::npos);
  EXPECT_NE(test::ReadFile(log).find("Не найден файл параметров"), std::string::npos);
  platform::TRegistry reg;
  EXPECT_TRUE(reg.KeyExists("\\Software\\TIV\\ClientUpdater_e2e\\Updater"));
}

}  // namespace
}  // namespace olm
