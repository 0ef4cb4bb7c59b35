/*
 * Answers requests for notices, questions, progress, waits and main-window control with Qt
 * windows. MessageBox splits a flag word into a button group and an icon, then maps the clicked Qt
 * button back to the id the caller expects. Notices and message boxes block until they are
 * answered, while ProcessMessages and Delay run the installed main loop. Closing or restoring the
 * main window does nothing while FMainWindow is null.
 */
#include "updater/ui/qt/qt_user_interface.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "common/message_box.h"
#include "platform/main_loop.h"
#include "platform/session_end.h"
#include "updater/ui/qt/error_dlg.h"
#include "updater/ui/qt/msg_dlg.h"
#include "updater/ui/qt/prog_form.h"
#include "updater/ui/qt/qt_text.h"
#include "updater/ui/qt/status_window.h"
#include "updater/ui/qt/window_blocker.h"

namespace olm::ui {

namespace {

// The low four bits choose the button group and the next four the icon: flags 0x24 split into
// group 0x4 and icon 0x20.
constexpr uint32_t kButtonsMask = 0x0F;
constexpr uint32_t kIconMask = 0xF0;
constexpr uint32_t kYesNoCancel = 0x3;

QMessageBox::Icon IconOf(uint32_t flags) {
  switch (flags & kIconMask) {
    case mb::ICONERROR:
      return QMessageBox::Critical;
    case mb::ICONQUESTION:
      return QMessageBox::Question;
    case mb::ICONWARNING:
      return QMessageBox::Warning;
    case mb::ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

struct TBoxButton {
  QMessageBox::StandardButton Button;
  const char* Caption;
  int Id;
};

// Order matters: MessageBox makes the first entry the default button. An unknown group falls back
// to OK alone.
std::vector<TBoxButton> ButtonsOf(uint32_t flags) {
  const TBoxButton ok{QMessageBox::Ok, "OK", mb::IDOK};
  const TBoxButton cancel{QMessageBox::Cancel, "Отмена", mb::IDCANCEL};
  const TBoxButton yes{QMessageBox::Yes, "Да", mb::IDYES};
  const TBoxButton no{QMessageBox::No, "Нет", mb::IDNO};
  switch (flags & kButtonsMask) {
    case mb::OKCANCEL:
      return {ok, cancel};
    case kYesNoCancel:
      return {yes, no, cancel};
    case mb::YESNO:
      return {yes, no};
    default:
      return {ok};
  }
}

}  // namespace

// Any kind other than Warning is shown as information. The result is dropped because OK is the
// only button offered.
void TQtUserInterface::ShowNotice(TNoticeKind kind, const std::string& text) {
  if (kind == TNoticeKind::Warning)
    TMsgDlg::ShowWarning(FMainWindow, text, mbtn::OK);
  else
    TMsgDlg::ShowInformation(FMainWindow, text, mbtn::OK);
}

int TQtUserInterface::MessageBox(const std::string& caption, const std::string& text,
                                 uint32_t flags) {
  QMessageBox box(IconOf(flags), Q(caption), DisplayText(text));
  box.setObjectName(QStringLiteral("AppMessageBox"));
  const std::vector<TBoxButton> buttons = ButtonsOf(flags);
  std::vector<QPushButton*> made;
  for (const TBoxButton& b : buttons) {
    // Adding a standard button lets Qt assign its role; only the caption is replaced afterwards.
    made.push_back(box.addButton(b.Button));
    made.back()->setText(QString::fromUtf8(b.Caption));
  }
  box.setDefaultButton(made.front());
  box.exec();
  // Both vectors were filled in the same order, so index i links the Qt button to its id. Without
  // a match, a box with yes, no and cancel answers IDCANCEL, and one with OK alone answers IDOK.
  for (size_t i = 0; i < made.size(); ++i)
    if (box.clickedButton() == made[i]) return buttons[i].Id;
  // Closed without a button: the answer that declines.
  return (flags & kButtonsMask) == mb::YESNO ? mb::IDNO
         : buttons.size() > 1                ? mb::IDCANCEL
                                             : mb::IDOK;
}

// The window is already visible on return; the caller owns it and removes it by releasing the
// pointer.
std::unique_ptr<IProgressWindow> TQtUserInterface::ShowProgress(const std::string& title,
                                                                const std::string& status) {
  return std::make_unique<TProgForm>(title, status);
}

void TQtUserInterface::ProcessMessages() { platform::MainLoop().ProcessEvents(); }

// The cast rounds down, so 0.4 ms left would become a wait of 0, which WaitEvents treats as a mere
// poll, and the loop would spin. The added millisecond prevents that, at the price of a slightly
// late return.
void TQtUserInterface::Delay(std::chrono::milliseconds duration) {
  // WaitEvents may return early on any event, so each turn waits only for what is left: 30 ms into
  // a delay of 100, about 70.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The end of the session ends the wait: whoever waits checks for it next.
  for (auto now = std::chrono::steady_clock::now(); now < deadline && !platform::SessionEndSignalled();
       now = std::chrono::steady_clock::now())
    platform::MainLoop().WaitEvents(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
        std::chrono::milliseconds(1));
}

// Qt stacks override cursors, so every call with true needs its own call with false; two of the
// former and one of the latter leave the wait cursor on.
void TQtUserInterface::SetBusyCursor(bool busy) {
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

int TQtUserInterface::ShowErrorDialog(const TErrorDialogData& data) {
  return TNErrorDlg::ShowDlg(data);
}

void TQtUserInterface::CloseMainWindow() {
  if (!FMainWindow) return;
  const TWindowBlocker::TAllowClose allow;  // a blocked main window closes too
  FMainWindow->close();
}

IStatusFormPtr TQtUserInterface::NewStatusForm(uint32_t flags) {
  return std::make_shared<TStatusFormAdapter>(flags);
}

void TQtUserInterface::RestoreMainWindow() {
  if (!FMainWindow) return;
  // Only a minimized window is restored, because showNormal would also shrink a maximized one.
  if (FMainWindow->isMinimized()) FMainWindow->showNormal();
  FMainWindow->raise();
  FMainWindow->activateWindow();
}

}  // namespace olm::ui
