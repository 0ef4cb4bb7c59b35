#pragma once
// The PIN prompt of the service under Qt: a request thread's question opens the
// PIN window on the main thread and waits for the answer. One window at a time;
// questions of other requests wait their turn.

#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "quill/crypto/key_consent.h"

namespace olm::ui {

class TPinDlg;

class TQtPinPrompt final : public IPinPrompt {
 public:
  // Made and destroyed on the main thread, after the application.
  TQtPinPrompt();
  ~TQtPinPrompt() override;
  TQtPinPrompt(const TQtPinPrompt&) = delete;
  TQtPinPrompt& operator=(const TQtPinPrompt&) = delete;

  // Any thread; on the main thread the window runs at once.
  EPinAnswer AskPin(const TPinQuestion& question, TSecretText& pin) override;
  void Close() override;

 private:
  struct TPending;
  // Main thread: shows the window for `pending` unless it was answered already.
  void Show(const std::shared_ptr<TPending>& pending, const TPinQuestion& question);
  void Finish(TPending& pending, EPinAnswer answer, TSecretText pin);

  std::mutex FAskLock;  // one question at a time
  std::mutex FLock;     // guards the pending answer and FClosed
  std::condition_variable FAnswered;
  std::shared_ptr<TPending> FCurrent;
  bool FClosed = false;
  TPinDlg* FDialog = nullptr;  // the open window (main thread)
  QObject FContext;             // where the windows are opened from; drops queued ones with the prompt
};

}  // namespace olm::ui
