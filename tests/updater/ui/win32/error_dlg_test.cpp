// The error dialog of a server error through the port: what it offers, what the
// keys answer, its list, the details and the copy.

#include "updater/ui/win32/error_dlg.h"

#include <cstdlib>

#include "tests/updater/ui/win32/win32_test_support.h"
#include "updater/ui/win32/clipboard.h"

namespace olm::ui::win32 {
namespace {

class ErrorDlgTest : public test::TWin32Test {};

// The flag decides whether "yes to all" is offered. The alternative message holds a lone \r as its
// line break, which the details and the clipboard treat differently.
TErrorDialogData Ignorable(bool withPairs) {
  TErrorDialogData data;
  data.Message = "Документ заблокирован другим пользователем";
  data.AltMessage = "Код ошибки: 1205\rТаблица: DOCS";
  data.CanIgnore = true;
  data.CanIgnoreAll = withPairs;
  return data;
}

// Reads the control's own style bit, since IsWindowVisible would also require the parent to be
// visible and some tests never show the dialog.
bool Shown(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

TEST_F(ErrorDlgTest, IgnorableWithPairsOffersAllThreeAnswersAndEnterIsYes) {
  std::string title;
  bool yes = false;
  bool yesToAll = false;
  std::string no;
  // Set up before the dialog opens, because the call that shows it returns only with the answer.
  // What the test compares is copied into locals, as the controls are gone by then.
  test::WhenShown("Обновление клиентской части", [&](HWND window) {
    title = test::ControlText(GetDlgItem(window, TNErrorDlg::kTitleId));
    yes = Shown(GetDlgItem(window, TNErrorDlg::kYesId));
    yesToAll = Shown(GetDlgItem(window, TNErrorDlg::kYesToAllId));
    no = test::ControlText(GetDlgItem(window, TNErrorDlg::kNoId));
    test::SaveScreenshot(window, "error_dialog_ignorable");
    test::PressKey(window, VK_RETURN);
  });
  EXPECT_EQ(test::Win32Runtime().UI().ShowErrorDialog(Ignorable(true)), kErrorDialogYes);
  EXPECT_EQ(title, TNErrorDlg::kTitleIgnorable);
  EXPECT_TRUE(yes);
  EXPECT_TRUE(yesToAll);
  EXPECT_EQ(no, "Нет");
}

TEST_F(ErrorDlgTest, YesToAllAndEscapeAnswerTheirResults) {
  test::WhenShown("Обновление клиентской части", [](HWND window) {
    test::ClickButton(GetDlgItem(window, TNErrorDlg::kYesToAllId));
  });
  EXPECT_EQ(TNErrorDlg::ShowDlg(Ignorable(true)), kErrorDialogYesToAll);
  test::WhenShown("Обновление клиентской части",
                  [](HWND window) { test::PressKey(window, VK_ESCAPE); });
  // Escape answers No for an ignorable error, so nothing is ignored unless the user says so.
  EXPECT_EQ(TNErrorDlg::ShowDlg(Ignorable(false)), kErrorDialogNo);
}

TEST_F(ErrorDlgTest, WithoutPairsThereIsNoYesToAll) {
  TNErrorDlg dialog(Ignorable(false));
  EXPECT_TRUE(Shown(GetDlgItem(dialog.Handle(), TNErrorDlg::kYesId)));
  EXPECT_FALSE(Shown(GetDlgItem(dialog.Handle(), TNErrorDlg::kYesToAllId)));
}

TEST_F(ErrorDlgTest, AnErrorThatMayNotBeIgnoredShowsOnlyOkWhichEnterPresses) {
  TErrorDialogData data;
  data.Message = "Нет прав на выполнение операции";
  std::string ok;
  bool yes = true;
  test::WhenShown("Обновление клиентской части", [&](HWND window) {
    // The single button is the No button with another caption, which is why pressing Enter still
    // gives kErrorDialogNo.
    ok = test::ControlText(GetDlgItem(window, TNErrorDlg::kNoId));
    yes = Shown(GetDlgItem(window, TNErrorDlg::kYesId));
    test::SaveScreenshot(window, "error_dialog_not_ignorable");
    test::PressKey(window, VK_RETURN);
  });
  EXPECT_EQ(TNErrorDlg::ShowDlg(data), kErrorDialogNo);
  EXPECT_EQ(ok, "OK");
  EXPECT_FALSE(yes);
}

TEST_F(ErrorDlgTest, AnErrorListOfTheAnswerGivesOneLineEachWithItsPicture) {
  TErrorDialogData data = Ignorable(true);
  // Each ERROR element becomes an item of its own, and they replace the single message: three
  // elements give three lines. The flags attribute is carried over as a number.
  data.ResponseData =
      "<RESULT><ERROR-LIST>"
      "<ERROR flags=\"1\"><MESSAGE><![CDATA[Первая ошибка]]></MESSAGE></ERROR>"
      "<ERROR><MESSAGE><![CDATA[Вторая ошибка, довольно длинная, чтобы перенестись на следующую "
      "строку списка при обычной ширине окна]]></MESSAGE></ERROR>"
      "<ERROR flags=\"0\"><MESSAGE><![CDATA[Третья]]></MESSAGE></ERROR>"
      "</ERROR-LIST></RESULT>";
  TNErrorDlg dialog(data);
  ASSERT_EQ(dialog.Items().size(), 3u);
  EXPECT_EQ(dialog.Items()[0].Text, "Первая ошибка");
  EXPECT_EQ(dialog.Items()[0].Flags, 1);
  EXPECT_EQ(dialog.Items()[2].Flags, 0);
  HWND list = GetDlgItem(dialog.Handle(), TNErrorDlg::kListId);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  // The long line is taller than the short ones: its text wraps.
  EXPECT_GT(SendMessageW(list, LB_GETITEMHEIGHT, 1, 0), SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  // The third text is one short word, so this checks the least height of a line rather than
  // wrapping.
  EXPECT_GE(SendMessageW(list, LB_GETITEMHEIGHT, 2, 0), 24);
  ShowWindow(dialog.Handle(), SW_SHOW);
  test::WaitFor([&] { return IsWindowVisible(dialog.Handle()) != FALSE; });
  // Paints the dialog and its children before the call returns, so the picture does not depend on
  // paint messages still waiting in the queue.
  RedrawWindow(dialog.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  test::SaveScreenshot(dialog.Handle(), "error_dialog_list");
}

TEST_F(ErrorDlgTest, DetailsShowTheAlternativeMessageAndCollapseToTheRememberedHeight) {
  TNErrorDlg dialog(Ignorable(true));
  EXPECT_FALSE(dialog.Expanded());
  EXPECT_TRUE(dialog.VisibleTabs().empty());
  // Measured while the dialog is collapsed; toggling twice must bring back exactly this height.
  RECT before{};
  GetWindowRect(dialog.Handle(), &before);
  ShowWindow(dialog.Handle(), SW_SHOW);
  dialog.ToggleDetails();
  EXPECT_TRUE(dialog.Expanded());
  EXPECT_EQ(dialog.VisibleTabs(), (std::vector<std::string>{"Ошибка", "Подробно"}));
  EXPECT_EQ(dialog.ActiveTab(), "Подробно");
  EXPECT_EQ(test::ControlText(GetDlgItem(dialog.Handle(), TNErrorDlg::kDetailsId)), ">>");
  // The lone \r of the message reaches the control as \r\n, the line break that Windows edit
  // controls expect.
  EXPECT_EQ(test::ControlText(GetDlgItem(dialog.Handle(), TNErrorDlg::kAltMsgId)),
            "Код ошибки: 1205\r\nТаблица: DOCS");
  RedrawWindow(dialog.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  test::SaveScreenshot(dialog.Handle(), "error_dialog_details");
  dialog.ToggleDetails();
  RECT after{};
  GetWindowRect(dialog.Handle(), &after);
  EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
  EXPECT_EQ(test::ControlText(GetDlgItem(dialog.Handle(), TNErrorDlg::kDetailsId)), "<<");
}

TEST_F(ErrorDlgTest, WithoutAnAlternativeMessageTheErrorPageIsActiveAndTheAnswerNeedsDeveloperMode) {
  TErrorDialogData data = Ignorable(false);
  data.AltMessage.clear();
  data.ResponseData = "не XML";
  // An assignment without a value removes the variable, so one inherited from the environment
  // cannot add the answer's tab to the first dialog.
  _wputenv(L"developer=");
  TNErrorDlg dialog(data);
  dialog.ToggleDetails();
  EXPECT_EQ(dialog.VisibleTabs(), (std::vector<std::string>{"Ошибка"}));
  EXPECT_EQ(dialog.ActiveTab(), "Ошибка");
  _wputenv(L"developer=1");
  // A second dialog is built after the variable is set. The answer is not XML, yet its tab shows
  // it unchanged.
  TNErrorDlg developer(data);
  developer.ToggleDetails();
  EXPECT_EQ(developer.VisibleTabs(), (std::vector<std::string>{"Ошибка", "Ответ сервера"}));
  EXPECT_EQ(test::ControlText(GetDlgItem(developer.Handle(), TNErrorDlg::kResponseId)), "не XML");
  // The environment belongs to the whole process, so the variable is removed again for the tests
  // that follow.
  _wputenv(L"developer=");
}

TEST_F(ErrorDlgTest, CtrlCCopiesTheMessagesAndTheAlternativeMessageWithTheRussianLocale) {
  test::WhenShown("Обновление клиентской части", [](HWND window) {
    SetFocus(GetDlgItem(window, TNErrorDlg::kListId));
    test::PressKey(window, 'C', true);
    // Escape is posted rather than pressed at once, so that it comes in a later turn of the loop,
    // after the copy key.
    test::Win32Runtime().Loop().Post([window] { test::PressKey(window, VK_ESCAPE); });
  });
  TNErrorDlg::ShowDlg(Ignorable(true));
  // The message and the alternative message are joined by two \r, and the \r inside the latter
  // stays as it was, unlike in the details control.
  EXPECT_EQ(TNClipboard::Text(),
            "Документ заблокирован другим пользователем\r\rКод ошибки: 1205\rТаблица: DOCS");
  // 1049 is the Windows locale identifier for Russian; the system uses the clipboard's locale when
  // it converts between Unicode and ANSI text, so Cyrillic survives in programs that paste the
  // latter.
  EXPECT_EQ(TNClipboard::Locale(), std::optional<uint32_t>(1049));
}

}  // namespace
}  // namespace olm::ui::win32
