// The program's own message window: the notes of a server result through the
// port, and the button sets with their keys.

#include "updater/ui/win32/msg_dlg.h"

#include <memory>

#include "platform/exception.h"
#include "tests/updater/ui/win32/win32_test_support.h"

namespace olm::ui::win32 {
namespace {

class MsgDlgTest : public test::TWin32Test {};

// ShowNotice returns only when its window is closed, so the checks of memo and button wait until
// the action has filled both strings from inside the modal loop. The text goes in with two spaces
// at each end and no full stop; it must come out trimmed and with one added.
TEST_F(MsgDlgTest, NoticeShowsTheTextWithAFullStopAndClosesWithEnter) {
  std::string memo;
  std::string button;
  test::WhenShown("Обновление клиентской части", [&](HWND window) {
    memo = test::ControlText(GetDlgItem(window, TMsgDlg::kMemoId));
    // A button's control id is kButtonIdBase plus the button's own number; the button with number
    // 2 is the one captioned OK.
    button = test::ControlText(GetDlgItem(window, TMsgDlg::kButtonIdBase + 2));
    test::SaveScreenshot(window, "notice_warning");
    test::PressKey(window, VK_RETURN);
  });
  test::Win32Runtime().UI().ShowNotice(TNoticeKind::Warning,
                                       "  Срок действия пароля истекает через 3 дня  ");
  EXPECT_EQ(memo, "Срок действия пароля истекает через 3 дня.");
  EXPECT_EQ(button, "\xD0\x9E" "K");  // Cyrillic О, Latin K
}

TEST_F(MsgDlgTest, AQuestionMarkStaysAndAShortMessageGetsANarrowWindowWithCentredText) {
  TMsgDlg dialog(EMsgDlgType::Information, "Продолжить?", {}, mbtn::OK);
  EXPECT_EQ(test::ControlText(dialog.MessageMemo()), "Продолжить?");
  // Centring is a style bit of the memo itself, so it can be checked before the dialog has ever
  // been shown.
  EXPECT_NE(GetWindowLongPtrW(dialog.MessageMemo(), GWL_STYLE) & ES_CENTER, 0);
  EXPECT_LT(dialog.ClientSize().cx, 429);
  EXPECT_FALSE(dialog.MessageScrolls());
}

TEST_F(MsgDlgTest, AMessageTallerThanAThirdOfTheWorkAreaScrolls) {
  std::string text;
  // Each line ends in a bare carriage return, so the dialog has to accept that as a line break.
  // Eighty lines are meant to be more than a third of the work area can hold.
  for (int i = 0; i < 80; ++i) text += "Строка сообщения номер " + std::to_string(i) + "\r";
  TMsgDlg dialog(EMsgDlgType::Warning, text, {}, mbtn::OK);
  EXPECT_TRUE(dialog.MessageScrolls());
  RECT window{};
  GetWindowRect(dialog.Handle(), &window);
  const RECT work = WorkArea();
  // The limit applies to the message, so the whole window is allowed 60 pixels more. With a work
  // area 900 pixels high the window may be 300 + 60 = 360 high.
  EXPECT_LE(window.bottom - window.top, (work.bottom - work.top) / 3 + 60);
  // The dialog already exists here but is not visible, and the watcher matches visible windows
  // only. It therefore acts once RunModal has shown the dialog.
  test::WhenShown("Обновление клиентской части", [](HWND shown) {
    test::SaveScreenshot(shown, "notice_scrolling");
    test::PressKey(shown, VK_ESCAPE);
  });
  // Escape answers Cancel although the set holds OK alone, so a caller can get a result for which
  // there is no button.
  EXPECT_EQ(dialog.RunModal(), mr::Cancel);
}

TEST_F(MsgDlgTest, ALongMessageWrapsAtHalfTheScreenWithoutScrolling) {
  std::string text;
  // The six sentences are joined without any line break, so more than one line in the memo can
  // come only from wrapping.
  for (int i = 0; i < 6; ++i)
    text += "Сервер сообщает, что часть документов не была загружена из-за ошибки формата. ";
  TMsgDlg dialog(EMsgDlgType::Information, text, {}, mbtn::OK);
  EXPECT_FALSE(dialog.MessageScrolls());
  const RECT screen = ScreenRect();
  // Half the screen, with 20 pixels of allowance: on a screen 1920 wide the client area may be up
  // to 980.
  EXPECT_LE(dialog.ClientSize().cx, (screen.right - screen.left) / 2 + 20);
  // The memo holds the whole wrapped text: its last line is inside it.
  HWND memo = dialog.MessageMemo();
  const LRESULT lines = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
  EXPECT_GT(lines, 1);
  EXPECT_EQ(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  RECT memoBox{};
  GetClientRect(memo, &memoBox);
  // EM_LINEINDEX turns the last line's number, counted from 0, into the index of its first
  // character. EM_POSFROMCHAR then gives that character's place in the memo's client area, with y
  // in the high word.
  const LRESULT lastChar = SendMessageW(memo, EM_LINEINDEX, lines - 1, 0);
  const LRESULT position = SendMessageW(memo, EM_POSFROMCHAR, lastChar, 0);
  // The word is read as signed because text above the visible part has a negative y. Unsigned, -5
  // would read as 65531 and this check could not fail.
  EXPECT_GE(static_cast<short>(HIWORD(position)), 0);
  EXPECT_LT(static_cast<short>(HIWORD(position)), memoBox.bottom);
  test::WhenShown("Обновление клиентской части", [](HWND shown) {
    test::SaveScreenshot(shown, "notice_long");
    test::PressKey(shown, VK_RETURN);
  });
  EXPECT_EQ(dialog.RunModal(), mr::OK);
}

// Button sets: the captions in bit order, what Enter and Escape answer.
struct TButtonCase {
  TMsgDlgButtons Buttons;
  std::vector<std::string> Captions;
  // The modal result expected for the key; 0 means that the key gives no answer, and the test then
  // leaves that key out.
  int Enter;
  int Escape;
};

TEST_F(MsgDlgTest, ButtonSetsAnswerEnterAndEscapeAsTheirRolesSay) {
  // Escape does not need a Cancel button: Yes with No still answers Cancel. In the set with Abort
  // it answers Abort, whose caption is the word for cancelling. Retry with Close has no button for
  // Enter.
  const TButtonCase cases[] = {
      {mbtn::Yes | mbtn::YesToAll, {"Да", "Да для всех"}, mr::Yes, mr::Cancel},
      {mbtn::Yes | mbtn::No, {"Да", "Нет"}, mr::Yes, mr::Cancel},
      {mbtn::OK | mbtn::Abort, {"\xD0\x9E" "K", "Отмена"}, mr::OK, mr::Abort},
      {mbtn::Retry | mbtn::Close, {"Повторить", "Закрыть"}, 0, mr::Cancel},
  };
  for (const TButtonCase& c : cases) {
    // One showing can take only one answer, so each key gets a freshly built dialog.
    for (const unsigned key : {VK_RETURN, VK_ESCAPE}) {
      const int expected = key == VK_RETURN ? c.Enter : c.Escape;
      if (expected == 0) continue;  // no default button: Enter answers nothing
      SCOPED_TRACE(std::to_string(c.Buttons) + (key == VK_RETURN ? " Enter" : " Escape"));
      TMsgDlg dialog(EMsgDlgType::Confirmation, "Применить ко всем файлам?", {}, c.Buttons);
      std::vector<std::string> captions;
      for (HWND button : dialog.Buttons()) captions.push_back(test::ControlText(button));
      EXPECT_EQ(captions, c.Captions);
      test::WhenShown("Обновление клиентской части", [&](HWND window) {
        // The picture is taken for one combination only, as every further one would overwrite the
        // same file.
        if (c.Buttons == (mbtn::Yes | mbtn::YesToAll) && key == VK_RETURN)
          test::SaveScreenshot(window, "message_dialog_buttons");
        test::PressKey(window, key);
      });
      EXPECT_EQ(dialog.RunModal(), expected);
    }
  }
}

TEST_F(MsgDlgTest, TheButtonsStandCentredInTheirRow) {
  TMsgDlg dialog(EMsgDlgType::Confirmation, "Заменить файл?", {}, mbtn::Yes | mbtn::YesToAll);
  RECT first{};
  RECT last{};
  GetWindowRect(dialog.Buttons().front(), &first);
  GetWindowRect(dialog.Buttons().back(), &last);
  // GetWindowRect answers in screen coordinates, while the spaces are measured in the dialog's
  // client area. A RECT has the layout of two POINTs, hence the count of 2.
  MapWindowPoints(nullptr, dialog.Handle(), reinterpret_cast<POINT*>(&first), 2);
  MapWindowPoints(nullptr, dialog.Handle(), reinterpret_cast<POINT*>(&last), 2);
  const int leftSpace = first.left;
  const int rightSpace = dialog.ClientSize().cx - last.right;
  // An odd remainder cannot be halved: 101 spare pixels split into 50 and 51, so a difference of
  // one pixel is allowed.
  EXPECT_LE(std::abs(leftSpace - rightSpace), 1);
}

TEST_F(MsgDlgTest, ConfirmCancelRaisesTheSilentAbort) {
  // Confirm waits in a system message box, so the click is arranged first. With true as second
  // argument, Cancel does not come back as false but leaves the call as an EAbort exception.
  test::WhenMessageBoxShown([](HWND box) { test::ClickButton(GetDlgItem(box, IDCANCEL)); });
  EXPECT_THROW(TDlg::Confirm("Прервать обновление?", true), EAbort);
  test::WhenMessageBoxShown([](HWND box) { test::ClickButton(GetDlgItem(box, IDYES)); });
  EXPECT_TRUE(TDlg::Confirm("Прервать обновление?", false));
}

}  // namespace
}  // namespace olm::ui::win32
