/*
 * Answers the port's calls with windows of this folder or through the installed main loop.
 * ProcessMessages and Delay run that loop, so window procedures, watch callbacks and posted work
 * can run before they return to the caller.
 */
#include "updater/ui/win32/win32_user_interface.h"

#include "platform/main_loop.h"
#include "platform/session_end.h"
#include "updater/ui/win32/error_dlg.h"
#include "updater/ui/win32/message_box.h"
#include "updater/ui/win32/msg_dlg.h"
#include "updater/ui/win32/prog_form.h"
#include "updater/ui/win32/status_window.h"
#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

int TWin32UserInterface::MessageBox(const std::string& caption, const std::string& text,
                                    uint32_t flags) {
  // The mb:: flags are the system's MB_ values; the owner is the main window when
  // it can take input, so that the box stands over it.
  HWND owner = FMainWindow && IsWindow(FMainWindow) && IsWindowVisible(FMainWindow) &&
                       IsWindowEnabled(FMainWindow)
                   ? FMainWindow
                   : nullptr;
  // While the main window is hidden or disabled, for example under a modal dialog, the box gets no
  // owner.
  return ShowMessageBox(owner, caption, text, flags);
}

std::unique_ptr<IProgressWindow> TWin32UserInterface::ShowProgress(const std::string& title,
                                                                   const std::string& status) {
  return std::make_unique<TProgForm>(title, status);
}

void TWin32UserInterface::ProcessMessages() { platform::MainLoop().ProcessEvents(); }

void TWin32UserInterface::Delay(std::chrono::milliseconds duration) {
  // WaitEvents may return at the first event, so the loop goes back for the remainder until this
  // fixed deadline. The cast drops fractions of a millisecond, and the one added keeps the last
  // wait from being 0: with 0.4 ms left it waits up to 1 ms instead of spinning.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The end of the session ends the wait: whoever waits checks for it next.
  for (auto now = std::chrono::steady_clock::now(); now < deadline && !platform::SessionEndSignalled();
       now = std::chrono::steady_clock::now())
    platform::MainLoop().WaitEvents(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
        std::chrono::milliseconds(1));
}

// Without the qualifier the method would call itself.
void TWin32UserInterface::SetBusyCursor(bool busy) { win32::SetBusyCursor(busy); }

void TWin32UserInterface::ShowNotice(TNoticeKind kind, const std::string& text) {
  if (kind == TNoticeKind::Warning)
    TMsgDlg::ShowWarning(FMainWindow, text, mbtn::OK);
  else
    TMsgDlg::ShowInformation(FMainWindow, text, mbtn::OK);
}

int TWin32UserInterface::ShowErrorDialog(const TErrorDialogData& data) {
  return TNErrorDlg::ShowDlg(data);
}

void TWin32UserInterface::CloseMainWindow() {
  // SendMessageW returns only after the window has handled WM_CLOSE, so the handle may be dead by
  // then.
  if (FMainWindow && IsWindow(FMainWindow)) SendMessageW(FMainWindow, WM_CLOSE, 0, 0);
}

IStatusFormPtr TWin32UserInterface::NewStatusForm(uint32_t flags) {
  return std::make_shared<TStatusFormAdapter>(flags);
}

void TWin32UserInterface::RestoreMainWindow() {
  if (!FMainWindow || !IsWindow(FMainWindow)) return;
  // Only a minimised window is restored, as SW_RESTORE would also take a maximised one back to its
  // normal size.
  if (IsIconic(FMainWindow)) ShowWindow(FMainWindow, SW_RESTORE);
  SetForegroundWindow(FMainWindow);
  BringWindowToTop(FMainWindow);
}

}  // namespace olm::ui::win32
