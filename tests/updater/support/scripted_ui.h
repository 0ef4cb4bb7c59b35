#pragma once
// The scripted user interface for tests: message boxes are recorded and answered
// from a queue of scripted answers (else with the non-interactive default), progress
// windows and waits are recorded instead of shown or slept.

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "updater/ui/ui_port.h"

namespace olm::test {

struct TShownMessage {
  std::string Caption;
  std::string Text;
  uint32_t Flags = 0;
};

class TScriptedUI : public ui::IUserInterface {
 public:
  // Installs itself as the process's port; the previous port comes back on destruction.
  TScriptedUI();
  ~TScriptedUI() override;

  // The next message box returns `answer`.
  void SetNextAnswer(int answer) { FAnswers.push_back(answer); }

  int MessageBox(const std::string& caption, const std::string& text, uint32_t flags) override;
  void ShowNotice(ui::TNoticeKind kind, const std::string& text) override {
    Notices.push_back({kind, text});
  }
  std::unique_ptr<ui::IProgressWindow> ShowProgress(const std::string& title,
                                                    const std::string& status) override;
  void ProcessMessages() override { ++ProcessMessagesCalls; }
  void Delay(std::chrono::milliseconds duration) override { Delays.push_back(duration); }
  void SetBusyCursor(bool busy) override { BusyDepth += busy ? 1 : -1; }
  void RestoreMainWindow() override { ++RestoreCalls; }
  // Status windows record every call in StatusLog ("new 3", "info text", "max 10",
  // "position 4", "mode 1", "Show", "ShowModal", "Hide", "Close", "freed"). A
  // ShowModal returns the next scripted modal result at once, or else waits, running
  // the main loop, until Close.
  ui::IStatusFormPtr NewStatusForm(uint32_t flags) override;
  // Error dialogs are recorded and answered from their own queue (else "Нет").
  int ShowErrorDialog(const ui::TErrorDialogData& data) override;
  void SetNextErrorDialogAnswer(int answer) { FErrorAnswers.push_back(answer); }
  void CloseMainWindow() override { ++CloseMainWindowCalls; }
  void SetNextModalResult(int result) { FModalResults.push_back(result); }
  int TakeModalResult();

  std::vector<TShownMessage> Messages;
  std::vector<std::pair<ui::TNoticeKind, std::string>> Notices;
  // Every status line shown in any progress window, in order.
  std::vector<std::string> ProgressLines;
  std::vector<std::string> ProgressTitles;
  int LastProgressMax = 0;
  bool ProgressOpen = false;
  std::vector<std::chrono::milliseconds> Delays;
  int ProcessMessagesCalls = 0;
  int BusyDepth = 0;
  int RestoreCalls = 0;
  std::vector<std::string> StatusLog;
  std::vector<ui::TErrorDialogData> ErrorDialogs;
  int CloseMainWindowCalls = 0;

 private:
  std::deque<int> FAnswers;
  std::deque<int> FModalResults;
  std::deque<int> FErrorAnswers;
};

}  // namespace olm::test
