#pragma once
// The user-interface port over Qt 6 Widgets: real message boxes, the progress
// window, the error dialog and status windows for a person at a desktop.
//
// Threads: main thread only, with a QApplication alive.

#include <QPointer>
#include <QWidget>

#include "updater/ui/ui_port.h"

namespace olm::ui {

class TQtUserInterface : public IUserInterface {
 public:
  // A modal box captioned `caption`: buttons and icon from the mb:: flags, the
  // identifier of the pressed button back (IDCANCEL or IDNO when closed otherwise).
  int MessageBox(const std::string& caption, const std::string& text, uint32_t flags) override;
  std::unique_ptr<IProgressWindow> ShowProgress(const std::string& title,
                                                const std::string& status) override;
  void ProcessMessages() override;
  void Delay(std::chrono::milliseconds duration) override;
  void SetBusyCursor(bool busy) override;
  // TMsgDlg's warning or information window with the single OK button.
  void ShowNotice(TNoticeKind kind, const std::string& text) override;
  int ShowErrorDialog(const TErrorDialogData& data) override;
  void CloseMainWindow() override;
  IStatusFormPtr NewStatusForm(uint32_t flags) override;
  void RestoreMainWindow() override;

  // The window that RestoreMainWindow and CloseMainWindow act on (not owned; it may
  // go away at any time).
  void SetMainWindow(QWidget* window) { FMainWindow = window; }
  QWidget* MainWindow() const { return FMainWindow; }

 private:
  QPointer<QWidget> FMainWindow;
};

}  // namespace olm::ui
