/*
 * Carries a PIN question from a request thread to a window on the main thread and the answer back.
 * AskPin publishes a TPending, has Show run the dialog and waits until Finish marks it done; Close
 * cancels the current question and makes later ones return Cancelled.
 */
#include "quill/ui/qt_pin_prompt.h"

#include <QCoreApplication>
#include <QThread>

#include "quill/ui/pin_dlg.h"

namespace olm::ui {

struct TQtPinPrompt::TPending {
  bool Done = false;
  EPinAnswer Answer = EPinAnswer::Cancelled;
  TSecretText Pin;
};

TQtPinPrompt::TQtPinPrompt() = default;

TQtPinPrompt::~TQtPinPrompt() { Close(); }

EPinAnswer TQtPinPrompt::AskPin(const TPinQuestion& question, TSecretText& pin) {
  const std::lock_guard ask(FAskLock);
  auto pending = std::make_shared<TPending>();
  {
    const std::lock_guard lock(FLock);
    if (FClosed) return EPinAnswer::Cancelled;
    FCurrent = pending;
  }
  if (QThread::currentThread() == FContext.thread()) {
    Show(pending, question);
  } else {
    // The lambda owns copies of the question and the pending state, because Close may answer first
    // and AskPin return before it runs.
    QMetaObject::invokeMethod(&FContext, [this, pending, question] { Show(pending, question); }, Qt::QueuedConnection);
  }
  std::unique_lock lock(FLock);
  FAnswered.wait(lock, [&] { return pending->Done; });
  FCurrent.reset();
  pin = std::move(pending->Pin);
  return pending->Answer;
}

void TQtPinPrompt::Show(const std::shared_ptr<TPending>& pending, const TPinQuestion& question) {
  {
    const std::lock_guard lock(FLock);
    if (pending->Done) return;
  }
  TPinDlg dialog(question);
  FDialog = &dialog;
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  const bool entered = dialog.exec() == QDialog::Accepted;
  FDialog = nullptr;
  Finish(*pending, entered ? EPinAnswer::Entered : EPinAnswer::Cancelled,
         entered ? dialog.TakePin() : TSecretText());
}

void TQtPinPrompt::Finish(TPending& pending, EPinAnswer answer, TSecretText pin) {
  {
    const std::lock_guard lock(FLock);
    // The first answer stands: after Close has cancelled, the dialog's own result is dropped here.
    if (pending.Done) return;
    pending.Answer = answer;
    pending.Pin = std::move(pin);
    pending.Done = true;
  }
  FAnswered.notify_all();
}

void TQtPinPrompt::Close() {
  std::shared_ptr<TPending> current;
  {
    const std::lock_guard lock(FLock);
    FClosed = true;
    current = FCurrent;
  }
  if (current) Finish(*current, EPinAnswer::Cancelled, TSecretText());
  // FDialog is not guarded by FLock, so with a window open Close belongs on the main thread.
  if (FDialog != nullptr) FDialog->reject();
}

}  // namespace olm::ui
