/*
 * Settles what follows a failed server job, by the code of its error. Each handler does its work
 * only under the session's interactive lock and answers through the error's handled mark and the
 * `redo` flag; one that returns early leaves both as they were. RegisterStandardHandlers binds the
 * handlers in the shared table, with OfferToIgnore as the default.
 */
#include "updater/app/standard_handlers.h"

#include <string>

#include "common/errors.h"
#include "common/message_box.h"
#include "platform/exception.h"
#include "updater/server/nserver.h"
#include "updater/server/server_error.h"
#include "updater/server/server_error_handlers.h"
#include "updater/ui/ui_port.h"

namespace olm {

namespace {

// Holds the interactive lock of a session from a successful Acquire until the end
// of the scope.
class TInteractiveLock {
 public:
  // A null server counts as a lock not held. FServer must stay declared before FHeld, the order in
  // which both are initialised.
  explicit TInteractiveLock(TNServer* server)
      : FServer(server), FHeld(server && server->AcquireInteractive()) {}
  ~TInteractiveLock() {
    if (FHeld) FServer->EnableInteractive();
  }
  // A copy would release the same lock a second time.
  TInteractiveLock(const TInteractiveLock&) = delete;
  TInteractiveLock& operator=(const TInteractiveLock&) = delete;
  bool Held() const { return FHeld; }

 private:
  TNServer* FServer;
  bool FHeld;
};

void LostConnection(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo) {
  TNServer* server = job->GetServer();
  if (!server || !server->Active()) return;
  const TInteractiveLock lock(server);
  if (!lock.Held()) return;
  const int answer = AppMessageBox(kLostConnectionQuestion, mb::YESNO | mb::ICONQUESTION);
  error->SetHandled(true);
  if (answer == mb::IDCANCEL) throw EAbort();
  // "Нет" leaves the error handled and the job not run again.
  redo = answer == mb::IDYES;
}

void CloseMainWindow(const INServerJobPtr& job, const INServerErrorPtr& error, bool&) {
  const TInteractiveLock lock(job->GetServer());
  if (!lock.Held()) return;
  ui::UI().CloseMainWindow();
  error->SetHandled(true);
}

void OfferToIgnore(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo) {
  if (!error->GetIgnorable()) return;
  const TInteractiveLock lock(job->GetServer());
  if (!lock.Held()) return;
  ui::TErrorDialogData data;
  data.Message = error->GetMessage();
  data.AltMessage = error->GetExInfo();
  data.ResponseData = error->GetResponseData();
  data.CanIgnore = true;
  data.CanIgnoreAll = error->HasIgnoreParams();
  const int answer = ui::UI().ShowErrorDialog(data);
  error->SetHandled(true);
  // Declining still leaves the error marked as handled, but `redo` stays unset.
  if (answer == ui::kErrorDialogNo) return;
  // The ignore parameters must be on the job before it runs again, since the repeat relies on
  // them; "yes to all" is passed on as the second argument.
  error->AssignIgnoreParams(job, answer == ui::kErrorDialogYesToAll);
  redo = true;
}

}  // namespace

void RegisterStandardHandlers() {
  TNServerErrorHandlers& handlers = TNServerErrorHandlers::Instance();
  handlers.RegisterHandler(E_ABORT_CODE, LostConnection);
  handlers.RegisterHandler(8, CloseMainWindow);
  handlers.SetDefaultErrorHandler(OfferToIgnore);
}

}  // namespace olm
