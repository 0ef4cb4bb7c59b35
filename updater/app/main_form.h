#pragma once
// The updater's program body: single instance, start-up values, the instance
// message and the end of the user's session, the first boot-log line, then the
// start-up sequence.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/command_line.h"
#include "updater/app/client_folder_guard.h"

namespace olm {

// The steps that later layers plug into the program body.
struct TStartHooks {
  // Registers the class libraries named by the connection file; runs only when the
  // program does not run under its normal name "updater".
  std::function<void()> RegisterClassLibraries;
  // Creates the update parameters and loads them from the registry.
  std::function<void()> LoadUpdateParams;
  // The start-up sequence: connection, update or form, message loop. Returns the
  // exit status. Without one the program ends after the first boot-log line.
  std::function<int()> RunStartupSequence;
  // Restores and raises the main window (the instance message).
  std::function<void()> RestoreMainWindow;
  // Takes the client folder for the run (TClientFolderGuard::Take); nothing when
  // another updater holds it, and the program then ends as a second instance does.
  std::function<std::unique_ptr<TClientFolderGuard>()> TakeClientFolder;
};

class TMainForm {
 public:
  // The whole program body for the client folder `clientFolder` (the program's
  // own folder); returns the process exit status. Main thread only.
  static int Start(const TCommandLine& commandLine, const std::filesystem::path& clientFolder,
                   const TStartHooks& hooks);

  // The exit status after the end of the user's session (SIGTERM, SIGHUP).
  static constexpr int kSessionEndStatus = 143;
};

// The application title, also the caption of every message box.
inline constexpr const char* kUpdaterTitle = "Обновление клиентской части";
inline constexpr const char* kSingleInstanceMutex = "TIV Soft Mutex: updater";
inline constexpr const char* kUpdaterProgramName = "updater";

}  // namespace olm
