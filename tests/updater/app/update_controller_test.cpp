// The controller's waits under the end of the user's session.

#include "updater/app/update_controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/errors.h"
#include "platform/exception.h"
#include "platform/named_mutex.h"
#include "platform/session_end.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/scripted_ui.h"
#include "tests/updater/support/test_context.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_engine.h"
#include "updater/engine/updater_params.h"

namespace olm {
namespace {

// A child that lives until the test ends it.
class TLivingChild {
 public:
  TLivingChild() : FPid(fork()) {
    if (FPid == 0) {
      pause();
      _exit(0);
    }
  }
  ~TLivingChild() {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid;
};

TEST(UpdateController, TheWaitForTheClientProcessStopsWhenTheSessionEnds) {
  test::TScriptedUI ui;
  test::TTempDir logs;
  const TAppIdentity savedIdentity = AppIdentity();
  AppIdentity().LogFolder = logs.Path().string() + "/";
  TLivingChild client;
  test::TTestUpdateContext context(logs.Path(), ui);
  context.CommandLine = TCommandLine({"/ROOTPROCESS:" + std::to_string(client.Pid())});
  platform::TSessionEndWatcher watcher;
  EXPECT_FALSE(SessionEnding());
  // Nobody reads the signal pipe: the wait sees the signal by itself.
  kill(getpid(), SIGTERM);
  EXPECT_THROW(WaitForRootProcess(context.Context), EAbort);
  EXPECT_TRUE(SessionEnding());
  // It stops within the first one-second wait, not after a hundred of them.
  EXPECT_LE(ui.ProgressLines.size(), 1u);  // the window's first line only
  AppIdentity() = savedIdentity;
}

// A file operation that fails with an error of no class of ours.
class TForeignErrorFileOps : public test::TFailingFileOps {
 public:
  bool DirectoryExists(const std::string&) override {
    throw std::runtime_error("a library's own error");
  }
};

// The guard covers every error, not only the project's own: the message, the log
// line and, unattended, the client's restart; from the form the error goes on.
TEST(UpdateController, AForeignErrorGetsTheMessageAndTheRestartToo) {
  test::TScriptedUI ui;
  test::TTempDir temp;
  const TAppIdentity savedIdentity = AppIdentity();
  AppIdentity().LogFolder = temp.Path().string() + "/";
  TForeignErrorFileOps ops;
  test::TTestUpdateContext context(temp / "client", ui, ops);
  context.Params.Set_UpdateKind(1);
  context.Params.SetPath((temp / "share").string());

  context.CommandLine = TCommandLine({"/UPDATEMODE"});
  EXPECT_FALSE(RunUpdateController(context.Context, false));
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_NE(ui.Messages[0].Text.find("Текст ошибки: a library's own error"), std::string::npos)
      << ui.Messages[0].Text;
  const std::string log = test::ReadFile(BootLogFileName());
  EXPECT_NE(log.find("Client start failed"), std::string::npos) << "the restart was tried";

  context.CommandLine = TCommandLine(std::vector<std::string>{});
  EXPECT_THROW(RunUpdateController(context.Context, false), std::runtime_error);
  EXPECT_EQ(ui.Messages.size(), 2u);
  AppIdentity() = savedIdentity;
}

// The controller's choices, each with a client folder, a boot log and parameters
// of its own; no server is reachable, so "Update from server..." in the log tells
// that the server engine was chosen.
class UpdateControllerPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedIdentity = AppIdentity();
    AppIdentity().LogFolder = FTemp.Path().string() + "/";
    std::filesystem::create_directories(FTemp / "client");
  }
  void TearDown() override { AppIdentity() = FSavedIdentity; }
  std::string Log() const {
    return std::filesystem::exists(BootLogFileName()) ? test::ReadFile(BootLogFileName()) : "";
  }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }

  test::TScriptedUI FUI;
  test::TTempDir FTemp;
  TAppIdentity FSavedIdentity;
  test::TTestUpdateContext FContext{FTemp / "client", FUI};
  TUpdaterParams& FParams = FContext.Params;
};

TEST_F(UpdateControllerPaths, KindOneWithoutAPathUpdatesFromTheServer) {
  FParams.Set_UpdateKind(1);
  FParams.SetPath("");
  FContext.CommandLine = TCommandLine({"/UPDATEMODE"});
  EXPECT_FALSE(RunUpdateController(FContext.Context, false));
  EXPECT_TRUE(Logged("Update kind: 1\r\n"));
  EXPECT_TRUE(Logged("Update from server...\r\n"));
}

// Started by hand, kind 4 looks through the extended list first; none of it
// reachable, the server is asked.
TEST_F(UpdateControllerPaths, KindFourInteractiveFallsBackFromTheListToTheServer) {
  FParams.Set_UpdateKind(4);
  const std::string list = (FTemp / "gone1").string() + ";" + (FTemp / "gone2").string();
  FParams.SetExPathes(list);
  FContext.CommandLine = TCommandLine(std::vector<std::string>{});
  EXPECT_ANY_THROW(RunUpdateController(FContext.Context, true));  // from the form: the error goes back to it
  EXPECT_TRUE(Logged("Ни один путь из списка " + list + " не доступен. "));
  EXPECT_TRUE(Logged("Update from server...\r\n"));
}

// "UPDATER" required twice: only the first is taken out, so the update still
// covers the updater's resource once.
TEST_F(UpdateControllerPaths, OnlyTheFirstUpdaterNameIsTakenOut) {
  const std::filesystem::path share = FTemp / "share";
  test::WriteFile(share / "corelink.dll", "reference");
  test::WriteFile(share / "updater.bin", "updater, version 2");
  test::WriteFile(FTemp / "client/updater.bin", "updater v1");
  FParams.SetResData(
      "<RESOURCELIST><RESOURCE>"
      "<RESOURCE NAME=\"UPDATER\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"updater.bin\"/></ITEM></RESOURCE>"
      "<RESOURCE NAME=\"UPDATER\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"updater.bin\"/></ITEM></RESOURCE>"
      "</RESOURCE></RESOURCELIST>");
  FParams.Set_UpdateKind(1);
  FParams.SetPath(share.string());
  FContext.CommandLine = TCommandLine(std::vector<std::string>{});
  EXPECT_TRUE(RunUpdateController(FContext.Context, true));
  EXPECT_EQ(test::ReadFile(FTemp / "client/updater.bin"), "updater, version 2");
  ASSERT_EQ(FUI.Messages.size(), 1u);
  EXPECT_EQ(FUI.Messages[0].Text, kUpdateDoneText);
}

// The restart waits (up to ten times a second apart) while another instance of the
// client's set runs, unless "/INSTANCE" says to start one beside it.
TEST_F(UpdateControllerPaths, TheRestartWaitsForAnotherInstanceUnlessToldOtherwise) {
  AppIdentity().InstanceName = "TIV Soft Mutex: restart test " + std::to_string(::getpid());
  const platform::TNamedMutex other = platform::TNamedMutex::CreateAndOwn(AppIdentity().InstanceName);
  ASSERT_TRUE(other.Owned());
  FContext.CommandLine = TCommandLine({"/UPDATEMODE", "/USER:x"});
  RestartClient(FContext.Context);
  EXPECT_EQ(FUI.Delays.size(), 10u);
  EXPECT_TRUE(Logged("Client start failed"));  // no client program beside the tests
  FUI.Delays.clear();
  FContext.CommandLine = TCommandLine({"/UPDATEMODE", "/INSTANCE:2"});
  RestartClient(FContext.Context);
  EXPECT_TRUE(FUI.Delays.empty());
}

}  // namespace
}  // namespace olm
