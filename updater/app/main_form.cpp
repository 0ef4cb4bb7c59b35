/*
 * Runs the updater from the single-instance check to the exit status. Start takes the named mutex,
 * then the client folder, then builds the environment, and only then calls the start-up sequence
 * hook. While that hook runs, main loop callbacks react to messages from other instances and to
 * the end of the session. Everything acquired is released in reverse order.
 */
#include "updater/app/main_form.h"

#include <memory>
#include <optional>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/file_version_info.h"
#include "common/format_settings.h"
#include "common/strings.h"
#include "platform/instance_channel.h"
#include "platform/main_loop.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "updater/app/client_environment.h"

namespace olm {

namespace {

// What the program holds from the environment set-up until it ends: the instance
// socket and the session-end watcher, both watched by the main loop.
class TEnvironmentHooks {
 public:
  // The callbacks capture this, so the object must stay at one address while it is watched; hence
  // copying is deleted and it is held by pointer.
  TEnvironmentHooks(const std::string& instanceName, std::function<void()> restoreMainWindow)
      : FChannel(instanceName), FRestore(std::move(restoreMainWindow)) {
    platform::IMainLoop& loop = platform::MainLoop();
    // Messages that arrived together cause a single restore.
    loop.Watch(FChannel.Waitable(), [this] {
      if (FChannel.TakeMessages() > 0 && FRestore) FRestore();
    });
    loop.Watch(FSessionEnd.Waitable(), [this] { OnSessionEnd(); });
  }

  // Unwatching comes before the members are destroyed, so the loop keeps no callback into a dead
  // object.
  ~TEnvironmentHooks() {
    platform::MainLoop().Unwatch(FChannel.Waitable());
    platform::MainLoop().Unwatch(FSessionEnd.Waitable());
  }

  TEnvironmentHooks(const TEnvironmentHooks&) = delete;
  TEnvironmentHooks& operator=(const TEnvironmentHooks&) = delete;

  bool SessionEnded() const { return FSessionEnded; }

 private:
  // The update in progress, if any, finishes its current step: the loop ends when
  // control returns to it, so the client folder is never left half-changed.
  void OnSessionEnd() {
    // Pending signals are taken even after the first one was handled, but the log lines and the
    // quit request happen once.
    if (FSessionEnd.TakePending().empty() || FSessionEnded) return;
    FSessionEnded = true;
    WriteBootLog("System shutdown signal received.");
    WriteBootLog(AppIdentity().AppName + " Client " + TFileVersionInfo::GetExeVerStr(true) +
                 " successfully quitted.");
    platform::MainLoop().Quit(TMainForm::kSessionEndStatus);
  }

  platform::TInstanceChannel FChannel;
  platform::TSessionEndWatcher FSessionEnd;
  std::function<void()> FRestore;
  bool FSessionEnded = false;
};

bool RunsUnderNormalName() {
  return LowerCaseAscii(platform::ExecutablePath().filename().string()) == kUpdaterProgramName;
}

std::unique_ptr<TEnvironmentHooks> InitClientEnvironment(const TCommandLine& commandLine,
                                                         const std::filesystem::path& programFolder,
                                                         const TStartHooks& hooks) {
  const std::filesystem::path clientExe = programFolder / AppIdentity().ClientExeName;
  // Set ahead of the class library hook, which runs before ComputeStartupValues assigns the same
  // value again.
  AppIdentity().IniFileName =
      commandLine.SwitchValue("/INI", (programFolder / "Olm2Clnt.ini").string());
  if (!RunsUnderNormalName() && hooks.RegisterClassLibraries) hooks.RegisterClassLibraries();
  ComputeStartupValues(commandLine, programFolder, clientExe);
  // Needs the instance name that ComputeStartupValues has just stored, so it cannot move above
  // that call.
  auto environment =
      std::make_unique<TEnvironmentHooks>(AppIdentity().InstanceName, hooks.RestoreMainWindow);
  if (hooks.LoadUpdateParams) hooks.LoadUpdateParams();
  SetFormatSettings(TFormatSettings{});
  return environment;
}

}  // namespace

int TMainForm::Start(const TCommandLine& commandLine, const std::filesystem::path& clientFolder,
                     const TStartHooks& hooks) {
  InitLogFolder();
  // Held by a local until Start returns, so a second instance is turned away during the whole run,
  // including the clean-up.
  const platform::TNamedMutex single = platform::TNamedMutex::CreateAndOwn(kSingleInstanceMutex);
  if (!single.Owned()) return 0;  // another instance runs: end silently
  AppIdentity().AppTitle = kUpdaterTitle;
  // Declared outside the block below so that the folder stays locked until the environment is
  // gone.
  std::unique_ptr<TClientFolderGuard> folderGuard;
  if (hooks.TakeClientFolder) {
    folderGuard = hooks.TakeClientFolder();
    if (!folderGuard) {
      // Another session's updater works on the same client folder.
      WriteBootLog("Another updater is updating this client folder");
      return 0;
    }
  }

  int status = 0;
  {
    // The inner block ends the environment, and with it the loop callbacks, before the instance
    // name is cleared.
    const std::unique_ptr<TEnvironmentHooks> environment = InitClientEnvironment(commandLine, clientFolder, hooks);
    WriteBootLog("Updater is starting..");
    if (hooks.RunStartupSequence) status = hooks.RunStartupSequence();
    // A session end overrides the status of the sequence, even a successful one. The second test
    // also covers a signal that the loop has not yet passed to OnSessionEnd.
    if (environment->SessionEnded() || platform::SessionEndSignalled()) status = kSessionEndStatus;
  }
  AppIdentity().InstanceName.clear();
  return status;
}

}  // namespace olm
