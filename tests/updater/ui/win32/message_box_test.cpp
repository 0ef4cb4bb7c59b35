// The system's message box through the port: Russian captions on its buttons, the
// application's caption, the identifier of the pressed button back.

#include "common/message_box.h"
// (after the flags' header: <windows.h> makes IDOK, IDNO, ... macros; the system's
// identifiers, which the mb:: answers equal, are used below)
#include "tests/updater/ui/win32/win32_test_support.h"

namespace olm::ui::win32 {
namespace {

class MessageBoxTest : public test::TWin32Test {};

TEST_F(MessageBoxTest, QuestionShowsRussianButtonsAndAnswersTheOnePressed) {
  std::string yes;
  std::string no;
  test::WhenMessageBoxShown([&](HWND box) {
    yes = test::ControlText(GetDlgItem(box, 6));
    no = test::ControlText(GetDlgItem(box, 7));
    test::SaveScreenshot(box, "message_box_question");
    test::ClickButton(GetDlgItem(box, 7));
  });
  const int answer = test::Win32Runtime().UI().MessageBox(
      "Обновление клиентской части", "Обновить клиентскую часть сейчас?", mb::YESNO | mb::ICONQUESTION);
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(yes, "Да");
  EXPECT_EQ(no, "Нет");
}

TEST_F(MessageBoxTest, EnterAnswersTheDefaultButtonOfAppMessageBox) {
  test::WhenMessageBoxShown([](HWND box) {
    test::SaveScreenshot(box, "message_box_error");
    test::PressKey(box, VK_RETURN);
  });
  // AppMessageBox goes to the installed port with the application title.
  EXPECT_EQ(AppMessageBox("Не удалось подключиться к серверу приложения. \r\rСервер недоступен",
                          mb::ICONERROR),
            IDOK);
}

TEST_F(MessageBoxTest, EscapeCancelsAnOkCancelBox) {
  std::string cancel;
  test::WhenMessageBoxShown([&](HWND box) {
    cancel = test::ControlText(GetDlgItem(box, 2));
    test::PressKey(box, VK_ESCAPE);
  });
  EXPECT_EQ(test::Win32Runtime().UI().MessageBox("Обновление клиентской части", "Продолжить?",
                                                 mb::OKCANCEL | mb::ICONWARNING),
            IDCANCEL);
  EXPECT_EQ(cancel, "Отмена");
}

}  // namespace
}  // namespace olm::ui::win32
