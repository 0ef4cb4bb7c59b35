#pragma once
// The user-interface port over the Win32 API: the system's message boxes, the
// progress window, the error dialog, the message window and status windows for a
// person at a desktop.
//
// Threads: main thread only, with the Win32 main loop installed (TWin32Runtime).

#include "updater/ui/ui_port.h"
#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

class TWin32UserInterface : public IUserInterface {
 public:
  // A modal box captioned `caption`: buttons and icon from the mb:: flags (the
  // system's own values), the identifier of the pressed button back.
  int MessageBox(const std::string& caption, const std::string& text, uint32_t flags) override;
  std::unique_ptr<IProgressWindow> ShowProgress(const std::string& title,
                                                const std::string& status) override;
  void ProcessMessages() override;
  void Delay(std::chrono::milliseconds duration) override;
  void SetBusyCursor(bool busy) override;
  // TMsgDlg's warning or information window with the single button "ОK".
  void ShowNotice(TNoticeKind kind, const std::string& text) override;
  int ShowErrorDialog(const TErrorDialogData& data) override;
  void CloseMainWindow() override;
  IStatusFormPtr NewStatusForm(uint32_t flags) override;
  void RestoreMainWindow() override;

  // The window that RestoreMainWindow and CloseMainWindow act on (not owned; it
  // may go away at any time).
  void SetMainWindow(HWND window) { FMainWindow = window; }
  HWND MainWindow() const { return FMainWindow; }

 private:
  HWND FMainWindow = nullptr;
};

}  // namespace olm::ui::win32
