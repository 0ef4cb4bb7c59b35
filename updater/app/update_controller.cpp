#include "updater/app/update_controller.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/message_box.h"
#include "common/variant.h"
#include "platform/exception.h"
#include "platform/main_loop.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "updater/engine/update_from_server.h"
#include "updater/engine/update_from_share.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"
#include "updater/ui/ui_port.h"
#include "updater/ui/update_form_port.h"

namespace olm {

namespace {

constexpr const char* kUpdateTitle = "Обновление файлов программы";

// The reference folder of the effective update kind; empty: the server.
std::string ReferenceFolder(const TUpdateContext& context, int kind) {
  const TUpdaterParams& params = context.Params;
  if (kind == static_cast<int>(ui::TUpdateKind::Share)) return params.Path();
  if (kind != static_cast<int>(ui::TUpdateKind::Extended)) return {};
  std::string folder = context.CommandLine.SwitchValue("/UPDATESHAREPATH", "");
  if (folder.empty() && !context.CommandLine.HasSwitch("/UPDATEMODE"))
    folder = TUpdateEngine::LookupPath(context, params.ExPathes(), false);
  return folder;
}

std::shared_ptr<IUpdateEngine> CreateEngine(const TUpdateContext& context, int kind) {
  const std::string folder = ReferenceFolder(context, kind);
  if (folder.empty()) return std::make_shared<TUpdateFromServer>(context);
  const bool extended = kind == static_cast<int>(ui::TUpdateKind::Extended);
  return std::make_shared<TUpdateFromShare>(context, folder, extended);
}

// Updates the engine's resources except the updater's own, then EndUpdate however
// that ends (an error of EndUpdate does not hide the error of the update).
void UpdateGuarded(IUpdateEngine& engine) {
  engine.BeginUpdate();
  try {
    std::vector<std::string> names = engine.GetResourceNames();
    const auto updater = std::find(names.begin(), names.end(), "UPDATER");
    if (updater != names.end()) names.erase(updater);  // never our own files
    engine.DoUpdate(names);
  } catch (...) {
    try {
      engine.EndUpdate();
    } catch (const std::exception& e) {
      WriteBootLog(std::string("EndUpdate: ") + e.what());
    }
    throw;
  }
  engine.EndUpdate();
}

void RunUpdate(TUpdateContext& context, bool showMessage) {
  WriteBootLog("Controller stopping...");
  WaitForRootProcess(context);
  const int kind = context.Params.UpdateKind();
  WriteBootLog("Update kind: " + std::to_string(kind));
  {
    const std::shared_ptr<IUpdateEngine> engine = CreateEngine(context, kind);
    UpdateGuarded(*engine);
  }
  if (showMessage) AppMessageBox(kUpdateDoneText, mb::ICONINFORMATION);
  // A user who is logging out gets no client started behind them.
  if (context.CommandLine.HasSwitch("/UPDATEMODE") && !SessionEnding()) RestartClient(context);
}

// Raises the silent abort once the session ends, so that a wait stops at once.
void StopWhenSessionEnds() {
  if (SessionEnding()) throw EAbort("Session end");
}

bool OtherInstanceRuns(const TUpdateContext& context) {
  if (context.CommandLine.HasSwitch("/INSTANCE")) return false;
  return platform::TNamedMutex::Exists(AppIdentity().InstanceName);
}

}  // namespace

// The signal arrives first (any thread sees it at once); the main loop asks to quit
// once it has read the signal.
bool SessionEnding() {
  return platform::SessionEndSignalled() || platform::MainLoop().QuitRequested();
}

namespace {

// The text of whatever was raised: the project's errors and the library's alike; an
// object of no known class still gets a text.
std::string RaisedText(std::exception_ptr raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const std::exception& error) {
    return ExceptionText(error);
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

bool RunUpdateController(TUpdateContext& context, bool showMessage) {
  try {
    RunUpdate(context, showMessage);
    return true;
  } catch (...) {
    const std::exception_ptr raised = std::current_exception();
    const std::string errorText = RaisedText(raised);
    if (SessionEnding()) {
      // The main loop takes the signal now if it has not yet: its lines, its quit.
      context.UI.ProcessMessages();
      WriteBootLog("Update stopped by the end of the session: " + errorText);
      return false;
    }
    const std::string text = std::string(kUpdateFailedText) + "\n\rТекст ошибки: " + errorText;
    WriteBootLog(text);
    AppMessageBox(text, mb::ICONERROR);
    if (!context.CommandLine.HasSwitch("/UPDATEMODE")) std::rethrow_exception(raised);
    RestartClient(context);
    return false;
  }
}

void WaitForRootProcess(const TUpdateContext& context) {
  const platform::TProcessId pid = TVariant(context.CommandLine.SwitchValue("/ROOTPROCESS", "0")).ToInt();
  if (pid == 0) return;
  const std::optional<platform::TProcessHandle> process = platform::TProcessHandle::Open(pid);
  if (!process) return;
  WriteBootLog("Waiting for the client process " + std::to_string(pid) + " to end");
  const std::unique_ptr<ui::IProgressWindow> progress =
      context.UI.ShowProgress(kUpdateTitle, kWaitClientText);
  platform::TWaitResult result = platform::TWaitResult::Timeout;
  while (true) {
    result = process->Wait(std::chrono::milliseconds(1000), std::chrono::milliseconds(100), [&] {
      context.UI.ProcessMessages();
      StopWhenSessionEnds();
    });
    progress->SetStatus(kWaitClientText);
    if (result == platform::TWaitResult::Ended || progress->Position() >= progress->Max()) break;
  }
  if (result != platform::TWaitResult::Ended) {
    WriteBootLog(kRootProcessTimeoutText);
    throw Exception(kRootProcessTimeoutText);
  }
}

void RestartClient(TUpdateContext& context) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    context.UI.ProcessMessages();
    if (!OtherInstanceRuns(context)) break;
    context.UI.Delay(std::chrono::milliseconds(1000));
    for (int i = 0; i < 101; ++i) context.UI.ProcessMessages();
  }
  context.CommandLine.RemoveSwitch("/UPDATEMODE");
  const std::string params = context.CommandLine.SwitchLine() + " /AFTERUPDATE";
  const std::filesystem::path folder = context.ClientFolder;
  try {
    platform::StartDetached(folder / AppIdentity().ClientExeName, params, folder);
  } catch (const std::exception& e) {
    // The outcome of the start is not acted on; the log keeps why it failed.
    WriteBootLog(std::string("Client start failed: ") + e.what());
  }
}

}  // namespace olm
