// Status windows of background jobs through the port: the buttons, the keys, the
// modal results and the blocking state.

#include "updater/ui/win32/status_window.h"

#include "tests/updater/ui/win32/win32_test_support.h"
#include "updater/ui/win32/window_blocker.h"

namespace olm::ui::win32 {
namespace {

class StatusWindowTest : public test::TWin32Test {};

// The cast is unchecked, so this may be used only on status forms that the Win32 port made. The
// reference is valid while the status object keeps its form.
TStatusForm& FormOf(const IStatusFormPtr& status) {
  return *static_cast<TStatusFormAdapter&>(*status).Form();
}

// Reads the control's own style bit. IsWindowVisible would also ask for a visible parent and so
// answer false for every button of a form not yet shown.
bool Shown(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

TEST_F(StatusWindowTest, FlagsChooseTheButtons) {
  // The flags are bits: 1 shows the cancel button and 2 the background button, so 0 shows neither
  // and 3 shows both.
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(flags);
    const IStatusFormPtr status = test::Win32Runtime().UI().NewStatusForm(flags);
    HWND form = FormOf(status).Handle();
    EXPECT_EQ(Shown(GetDlgItem(form, TStatusForm::kCancelId)), (flags & 1) != 0);
    EXPECT_EQ(Shown(GetDlgItem(form, TStatusForm::kBackgroundId)), (flags & 2) != 0);
    EXPECT_EQ(status->GetCaption(), "Выполнение...");
    EXPECT_EQ(test::ControlText(form), "Статус");
  }
}

TEST_F(StatusWindowTest, EscapeCancelsAModalShowingAndTheHideButtonAnswersOne) {
  const IStatusFormPtr status = test::Win32Runtime().UI().NewStatusForm(3);
  status->SetInfo("Загрузка файла ClientShell.exe");
  status->SetMax(10);
  status->SetPosition(4);
  test::WhenShown("Статус", [](HWND window) {
    test::SaveScreenshot(window, "status_window");
    test::PressKey(window, VK_ESCAPE);
  });
  EXPECT_EQ(status->ShowModal(), kStatusResultCancel);
  // Set only after the first ShowModal has returned. Two watchers for the same caption would both
  // act on the first showing, and the second showing would find none left.
  test::WhenShown("Статус", [](HWND window) {
    test::ClickButton(GetDlgItem(window, TStatusForm::kBackgroundId));
  });
  EXPECT_EQ(status->ShowModal(), kStatusResultBackground);
  // The position set before the first showing is still 4 after two modal showings: ending one does
  // not reset the form.
  EXPECT_EQ(SendMessageW(GetDlgItem(FormOf(status).Handle(), TStatusForm::kProgressBarId),
                         PBM_GETPOS, 0, 0),
            4);
}

TEST_F(StatusWindowTest, CloseEndsAModalShowingWithEightAndHidesAShownWindow) {
  const IStatusFormPtr status = test::Win32Runtime().UI().NewStatusForm(1);
  // The watcher's timer calls Close from within ShowModal's own message loop, as a job that
  // finishes while the window waits would do.
  test::WhenShown("Статус", [&](HWND) { status->Close(); });
  EXPECT_EQ(status->ShowModal(), kStatusResultClosed);
  // The same form is used again without a modal loop; here Close has no result to give and just
  // hides the window.
  status->Show();
  EXPECT_TRUE(IsWindowVisible(FormOf(status).Handle()));
  status->Close();
  EXPECT_FALSE(IsWindowVisible(FormOf(status).Handle()));
}

TEST_F(StatusWindowTest, BusyModeKeepsMaximumAndPosition) {
  const IStatusFormPtr status = test::Win32Runtime().UI().NewStatusForm(0);
  status->SetMax(50);
  status->SetPosition(20);
  // False switches to the busy display, which has no position of its own. The values 50 and 20
  // must therefore be kept elsewhere and put back on the return to true.
  status->SetProgressMode(false);
  EXPECT_FALSE(status->GetProgressMode());
  HWND bar = GetDlgItem(FormOf(status).Handle(), TStatusForm::kProgressBarId);
  EXPECT_NE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE, 0);
  status->SetProgressMode(true);
  EXPECT_EQ(status->GetMax(), 50);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 20);
  EXPECT_EQ(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE, 0);
}

TEST_F(StatusWindowTest, ALongInformationLineEndsInAnEllipsis) {
  const IStatusFormPtr status = test::Win32Runtime().UI().NewStatusForm(3);
  std::string info;
  for (int i = 0; i < 40; ++i) info += "Обработка документа номер " + std::to_string(i) + "; ";
  status->SetInfo(info);
  // ShownInfo gives the shortened text as displayed, in UTF-8. The ellipsis is one character but
  // three bytes there, which is why the last three bytes are compared.
  const std::string shown = FormOf(status).ShownInfo();
  EXPECT_LT(shown.size(), info.size());
  EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");  // …
}

// A window of the program that the blocking state must hold.
class TPlainWindow {
 public:
  // Visible from the start and owned by no other window, so it stands for an ordinary window of
  // the program beside the status form.
  TPlainWindow() {
    Handle = CreateWindowExW(0, L"STATIC", L"plain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                             100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TPlainWindow() { DestroyWindow(Handle); }
  HWND Handle;
};

TEST_F(StatusWindowTest, BlockingRefusesActivationAndFrameAndNestsWithASecondWindow) {
  // Declared before the status forms, so it exists when blocking begins and is destroyed after
  // they are gone.
  TPlainWindow plain;
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  const IStatusFormPtr first = test::Win32Runtime().UI().NewStatusForm(0);
  // Unlike ShowModal, setModal returns at once: it shows the form and blocks the other windows
  // while the caller keeps working.
  first->setModal();
  EXPECT_EQ(blocker.BlockCount(plain.Handle), 1);
  EXPECT_TRUE(IsWindowVisible(FormOf(first).Handle()));

  // The blocker is shared by the whole process, so its counter is compared with the value read
  // here and not with a fixed number.
  const int refusals = blocker.Refusals();
  // SendMessageW brings back the window procedure's answer directly. This answer means that the
  // window is not activated and the mouse click is thrown away.
  EXPECT_EQ(SendMessageW(plain.Handle, WM_MOUSEACTIVATE,
                         reinterpret_cast<WPARAM>(plain.Handle), MAKELPARAM(HTCAPTION, WM_LBUTTONDOWN)),
            MA_NOACTIVATEANDEAT);
  EXPECT_EQ(blocker.Refusals(), refusals + 1);
  RECT frame{};
  GetWindowRect(plain.Handle, &frame);
  // One pixel inside the top left corner lies on the sizing frame. Answering HTCLIENT there keeps
  // the user from dragging or resizing the blocked window.
  EXPECT_EQ(SendMessageW(plain.Handle, WM_NCHITTEST, 0, MAKELPARAM(frame.left + 1, frame.top + 1)),
            HTCLIENT);

  const IStatusFormPtr second = test::Win32Runtime().UI().NewStatusForm(0);
  // Each blocking form adds one to the window's count, so the window is free again only when as
  // many forms have let go.
  second->setModal();
  EXPECT_EQ(blocker.BlockCount(plain.Handle), 2);
  // Close in the blocking state changes nothing visible.
  second->Close();
  EXPECT_TRUE(IsWindowVisible(FormOf(second).Handle()));
  // Leaving the blocking state lowers the count from 2 to 1 and hides this form; the first form
  // still holds the window.
  second->unsetModal();
  EXPECT_EQ(blocker.BlockCount(plain.Handle), 1);
  EXPECT_FALSE(IsWindowVisible(FormOf(second).Handle()));
  first->unsetModal();
  EXPECT_EQ(blocker.BlockCount(plain.Handle), 0);
  EXPECT_NE(SendMessageW(plain.Handle, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(plain.Handle),
                         MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATEANDEAT);
  // A second unsetModal does nothing more.
  first->unsetModal();
  // The level would fall below 0 if the repeated call were counted, and a later setModal would
  // then no longer block.
  EXPECT_EQ(blocker.ModalLevel(), 0);
}

}  // namespace
}  // namespace olm::ui::win32
