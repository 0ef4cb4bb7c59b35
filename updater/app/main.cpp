// Entry of the updater program.

#include <malloc.h>

#include <exception>
#include <memory>
#include <string>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/message_box.h"
#include "platform/exception.h"
#include "platform/process.h"
#include "platform/session_display.h"
#include "updater/app/desktop_windows_image.h"
#include "updater/app/main_form.h"
#include "updater/app/standard_handlers.h"
#include "updater/app/startup_sequence.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_context.h"
#include "updater/engine/update_engine.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"
#include "updater/app/update_form_actions.h"
#include "updater/app/updater_usage.h"
#include "updater/server/corba/class_registry.h"
#include "updater/server/connection/connection_params.h"
#include "updater/ui/headless_ui.h"

namespace {

// The program's own start-up values, set before the program body runs. The boot-log
// folder of the default name is prepared first, as the shared module does when it
// is initialised.
void InitProgramIdentity() {
  olm::InitLogFolder();
  olm::TAppIdentity& id = olm::AppIdentity();
  id.AppName = "ClientUpdater";
  id.IniFileName = "Olm2Clnt.ini";
  id.RegistryRoot = "\\Software\\TIV\\" + id.AppName + "\\";
}

// The windows of a desktop session. Without them (their module refused by the
// loader) the program goes on as it does without a display; `failure` gets the
// boot-log line that says why, written once the run's log is chosen.
std::unique_ptr<olm::ui::IDesktopWindows> OpenWindows(int& argc, char** argv, std::string& failure) {
  try {
    return olm::OpenDesktopWindows(argc, argv);
  } catch (const std::exception& e) {
    failure = std::string("Окна недоступны, обновление продолжается без них: ") + e.what();
    return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and unknown "--" options change nothing: answered first.
  if (const auto status = olm::HandleStandardOptions(argc, argv, olm::UpdaterStandardOptions()))
    return *status;
  // Downloads allocate and free a buffer of about 130 KB for every piece: keep the
  // freed memory in the heap instead of returning it to the system each time.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  InitProgramIdentity();
  olm::CommandLine() = olm::TCommandLine::FromArgs(argc, argv);
  // Real windows with a display; otherwise the non-interactive port.
  olm::ui::THeadlessUI headless;
  olm::ui::InstallUI(&headless);
  std::unique_ptr<olm::ui::IDesktopWindows> windows;
  std::string windowsFailure;
  if (!olm::platform::IsHeadlessSession()) windows = OpenWindows(argc, argv, windowsFailure);
  // The client folder is the program's own folder: resolved here, once.
  const std::filesystem::path clientFolder = olm::platform::ProgramFolder();

  olm::RegisterStandardHandlers();
  olm::TStartHooks hooks;
  hooks.RegisterClassLibraries = [&] {
    olm::RegisterClassLibraries(olm::GetConnectionParam("LibPath"), clientFolder,
                                olm::ClassRegistry());
  };
  hooks.LoadUpdateParams = [] { olm::TUpdaterParams::Init(); };
  hooks.RestoreMainWindow = [] { olm::ui::UI().RestoreMainWindow(); };
  hooks.TakeClientFolder = [&] {
    return olm::TClientFolderGuard::Take(clientFolder, olm::RealFileOps());
  };
  hooks.RunStartupSequence = [&] {
    if (!windowsFailure.empty()) olm::WriteBootLog(windowsFailure);
    // What the update works with, from the process-wide edges, once they are set up.
    olm::TUpdateContext context{olm::ClientFolderText(clientFolder.string()),
                                olm::UpdaterParams(),
                                olm::DefaultServer(),
                                olm::ui::UI(),
                                olm::RealFileOps(),
                                olm::CommandLine()};
    olm::TUpdateFormActions formActions(context);
    olm::TRunUpdateForm runForm;  // without a display the update form cannot be shown
    if (windows) runForm = [&] { return windows->RunUpdateForm(formActions); };
    return olm::RunStartupSequence(context, runForm);
  };
  int status = 1;
  try {
    status = olm::TMainForm::Start(olm::CommandLine(), clientFolder, hooks);
  } catch (const olm::EAbort&) {
    status = 1;
  } catch (const std::exception& e) {
    // What escapes the start-up sequence ends the program: log it and tell the user.
    olm::LogError(e);
    olm::AppMessageBox(e.what(), olm::mb::ICONERROR);
  }
  olm::TUpdaterParams::Done();
  windows.reset();
  olm::ui::InstallUI(nullptr);
  return status;
}
