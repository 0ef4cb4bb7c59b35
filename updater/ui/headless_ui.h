#pragma once
// The non-interactive user interface, for runs without a display: message boxes are
// written to standard error and answered with their default (OK, "Нет" for
// questions); progress goes to standard error when it is a terminal.

#include <cstdio>
#include <optional>

#include "updater/ui/ui_port.h"

namespace olm::ui {

class THeadlessUI : public IUserInterface {
 public:
  // Progress is shown only when `out` is a terminal: one live line, rewritten in
  // place. `terminal` forces the choice (tests).
  explicit THeadlessUI(std::FILE* out = stderr, std::optional<bool> terminal = std::nullopt);

  int MessageBox(const std::string& caption, const std::string& text, uint32_t flags) override;
  // Written like a message box with the warning or information icon.
  void ShowNotice(TNoticeKind kind, const std::string& text) override;
  std::unique_ptr<IProgressWindow> ShowProgress(const std::string& title,
                                                const std::string& status) override;
  void ProcessMessages() override;
  void Delay(std::chrono::milliseconds duration) override;
  void SetBusyCursor(bool) override {}
  void RestoreMainWindow() override {}
  IStatusFormPtr NewStatusForm(uint32_t flags) override;
  // Writes the error and answers "Нет": nobody can decide to ignore it.
  int ShowErrorDialog(const TErrorDialogData& data) override;
  void CloseMainWindow() override {}

  // The answer a message box with `flags` gets when nobody can press a button.
  static int DefaultAnswer(uint32_t flags);

 private:
  std::FILE* FOut;
  bool FTerminal;
};

}  // namespace olm::ui
