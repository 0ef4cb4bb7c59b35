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
#include "platform/exception.h"
#include "platform/session_end.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/scripted_ui.h"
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
  const TCommandLine saved = CommandLine();
  CommandLine() = TCommandLine({"/ROOTPROCESS:" + std::to_string(client.Pid())});
  platform::TSessionEndWatcher watcher;
  EXPECT_FALSE(SessionEnding());
  // Nobody reads the signal pipe: the wait sees the signal by itself.
  kill(getpid(), SIGTERM);
  EXPECT_THROW(WaitForRootProcess(), EAbort);
  EXPECT_TRUE(SessionEnding());
  // It stops within the first one-second wait, not after a hundred of them.
  EXPECT_LE(ui.ProgressLines.size(), 1u);  // the window's first line only
  CommandLine() = saved;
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
  const TCommandLine saved = CommandLine();
  TUpdaterParams::Init();
  UpdaterParams().Set_UpdateKind(1);
  UpdaterParams().SetPath((temp / "share").string());
  TUpdateEngine::SetExePathOverride((temp / "client").string());
  TForeignErrorFileOps ops;
  TScopedFileOps scope(ops);

  CommandLine() = TCommandLine({"/UPDATEMODE"});
  EXPECT_FALSE(RunUpdateController(false));
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_NE(ui.Messages[0].Text.find("Текст ошибки: a library's own error"), std::string::npos)
      << ui.Messages[0].Text;
  const std::string log = test::ReadFile(BootLogFileName());
  EXPECT_NE(log.find("Client start failed"), std::string::npos) << "the restart was tried";

  CommandLine() = TCommandLine(std::vector<std::string>{});
  EXPECT_THROW(RunUpdateController(false), std::runtime_error);
  EXPECT_EQ(ui.Messages.size(), 2u);

  TUpdateEngine::SetExePathOverride("");
  TUpdaterParams::Done();
  CommandLine() = saved;
  AppIdentity() = savedIdentity;
}

}  // namespace
}  // namespace olm
