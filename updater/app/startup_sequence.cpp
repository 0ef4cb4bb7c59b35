#include "updater/app/startup_sequence.h"

#include <filesystem>
#include <memory>
#include <string>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/errors.h"
#include "common/message_box.h"
#include "platform/exception.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "platform/runtime_dir.h"
#include "updater/app/update_controller.h"
#include "updater/engine/update_engine.h"
#include "updater/server/corba/class_registry.h"
#include "updater/server/corba/corba_intf.h"
#include "updater/server/nserver.h"
#include "updater/ui/ui_port.h"

namespace olm {

namespace {

constexpr char kServerLibraryFile[] = "corelink.dll";
constexpr char kServerLibraryCopy[] = "corelink.dll.!!!";

// The server-interface library of the program folder, served from a copy in the
// private temporary folder so that the update may replace the original; nothing
// when the folder has no such library. The copy goes with the returned object.
std::unique_ptr<TRegisteredLibraryCopy> CopyServerLibrary(const std::string& clientFolder) {
  const std::optional<std::filesystem::path> source =
      FindFileNoCase(clientFolder, kServerLibraryFile);
  if (!source) return nullptr;
  return std::make_unique<TRegisteredLibraryCopy>(
      *source, platform::PrivateTempFolder() / kServerLibraryCopy, ClassRegistry());
}

void CheckConnectionFile() {
  const std::string& fileName = AppIdentity().IniFileName;
  std::error_code ec;
  if (std::filesystem::is_regular_file(fileName, ec)) return;
  const std::string text = "Не найден файл параметров \"" + fileName + "\"";
  const ENError error(text, text, "", -1);
  LogError(error);
  throw error;
}

// Opens the session and loads the parameters; false when either fails, with the
// reason in `reason`. Every failure is shown, a silent abort (a question answered
// "Нет") included, unless the session is ending.
bool Connect(TUpdateContext& context, std::string& reason) {
  try {
    context.Server.OpenNoBody();
    TUpdateEngine::LoadParamsFromServer(context.Server, context.Params);
    return true;
  } catch (const std::exception& error) {
    reason = std::string(kNoConnectionText) + "\r\r" + ExceptionText(error);
    if (!SessionEnding()) AppMessageBox(reason, mb::ICONERROR);
    return false;
  }
}

// The form as main window, then the message loop until it closes.
int RunForm(const TRunUpdateForm& runUpdateForm) {
  if (!runUpdateForm) {
    AppMessageBox(kNoDisplayText, mb::ICONERROR);
    return kNoDisplayStatus;
  }
  return runUpdateForm();
}

// Unattended without a display, the server out of reach: no form can offer a
// retry, so the client that started us comes back as after a failed update.
int GiveTheClientBack(TUpdateContext& context, const std::string& reason) {
  // Appended piece by piece: GCC 12 warns falsely about bounds on the concatenation.
  std::string text = kUpdateFailedText;
  text += "\n\rТекст ошибки: ";
  text += reason.empty() ? std::string(kNoConnectionText) : reason;
  WriteBootLog(text);
  RestartClient(context);
  return kUpdateFailedStatus;
}

int ConnectAndRun(TUpdateContext& context, bool interactive,
                  const TRunUpdateForm& runUpdateForm) {
  std::string reason;
  const bool connected = Connect(context, reason);
  // Nothing is started, shown or restarted while the user's session ends.
  if (SessionEnding()) {
    context.UI.ProcessMessages();  // the main loop takes the signal: its lines, its quit
    return kUpdateFailedStatus;
  }
  if (!connected) {
    if (!interactive && !runUpdateForm) return GiveTheClientBack(context, reason);
    interactive = true;
  }
  context.ProgressAllowed = true;
  if (interactive) return RunForm(runUpdateForm);
  try {
    return RunUpdateController(context, false) ? 0 : kUpdateFailedStatus;
  } catch (const std::exception&) {
    // The controller has reported the error; the form lets the user retry.
    return RunForm(runUpdateForm);
  }
}

void CloseConnection(TNServer& server) {
  WriteBootLog("Updater finished");
  WriteBootLog("Connection closing...");
  server.Done();
  WriteBootLog("Connection close: ok");
}

}  // namespace

int RunStartupSequence(TUpdateContext& context, const TRunUpdateForm& runUpdateForm) {
  // Unloaded and deleted however the sequence ends from here on.
  const std::unique_ptr<TRegisteredLibraryCopy> libraryCopy =
      CopyServerLibrary(context.ClientFolder);
  const bool interactive = !context.CommandLine.HasSwitch("/UPDATEMODE");
  CheckConnectionFile();
  context.Server.Init();
  int status = kUpdateFailedStatus;
  try {
    status = ConnectAndRun(context, interactive, runUpdateForm);
  } catch (...) {
    CloseConnection(context.Server);
    throw;
  }
  CloseConnection(context.Server);
  return status;
}

}  // namespace olm
