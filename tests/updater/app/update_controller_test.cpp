// The controller's waits under the end of the user's session.

#include "updater/app/update_controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/app_identity.h"
#include "common/command_line.h"
#include "platform/exception.h"
#include "platform/session_end.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/support/scripted_ui.h"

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

}  // namespace
}  // namespace olm
