/*
 * Exercises the program's own message window, TMsgDlg, along with the standard boxes of TDlg and
 * AppMessageBox, FormatMessage and the clipboard. One table of button sets serves two tests: the
 * first checks captions, default button and placement, the second the result of every button and
 * of Escape. Modal windows block their caller, so each test registers what the user will do before
 * it opens the window. The ButtonTexts and ClickButton helpers work on Qt's own message boxes,
 * while TMsgDlg is read through its accessors.
 */
#include "updater/ui/qt/msg_dlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "common/message_box.h"
#include "platform/exception.h"
#include "tests/updater/ui/qt/qt_test_support.h"
#include "updater/ui/qt/clipboard.h"

namespace olm::ui {
namespace {

using MessageDialog = test::TQtTest;

// Captions and Results run in parallel: entry i of both belongs to the same button, and
// DefaultIndex counts in that order too.
struct TButtonCase {
  TMsgDlgButtons Set;
  std::vector<std::string> Captions;  // in ascending bit order
  std::vector<int> Results;           // of each button
  int DefaultIndex;                   // -1: none
  int EscapeResult;                   // what Escape gives
};

// Escape gives 2 even for sets without a No or Cancel button, and 3 once Abort is present. A set
// holding neither Yes nor OK has no default button. Cancel is captioned "Нет" here, and "Отмена"
// belongs to Abort.
const TButtonCase kButtonCases[] = {
    {mbtn::Yes | mbtn::YesToAll, {"Да", "Да для всех"}, {6, 14}, 0, 2},
    {mbtn::OK, {"\xD0\x9E" "K"}, {1}, 0, 2},  // Cyrillic О, Latin K
    {mbtn::Yes | mbtn::No, {"Да", "Нет"}, {6, 2}, 0, 2},
    {mbtn::OK | mbtn::Cancel, {"\xD0\x9E" "K", "Нет"}, {1, 2}, 0, 2},
    {mbtn::Yes | mbtn::No | mbtn::Abort, {"Да", "Нет", "Отмена"}, {6, 2, 3}, 0, 3},
    {mbtn::Retry | mbtn::Ignore | mbtn::All, {"Повторить", "Игнорировать", "Все"}, {4, 5, 12}, -1, 2},
    {mbtn::NoToAll | mbtn::Close, {"Нет для всех", "Закрыть"}, {13, 8}, -1, 2},
};

TEST_F(MessageDialog, ButtonsOfTheSetHaveTheirCaptionsDefaultAndPlace) {
  for (const TButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.Set);
    TMsgDlg dialog(EMsgDlgType::Confirmation, "Вопрос?", "", c.Set);
    const auto& buttons = dialog.Buttons();
    ASSERT_EQ(buttons.size(), c.Captions.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i]->text().toStdString(), c.Captions[i]);
      // The cast keeps the comparison signed, so a DefaultIndex of -1 matches no button.
      EXPECT_EQ(buttons[i]->isDefault(), static_cast<int>(i) == c.DefaultIndex);
    }
    // Side by side, the group centred in the row.
    const int left = buttons.front()->x();
    const int right = dialog.width() - (buttons.back()->x() + buttons.back()->width());
    // An odd amount of free space cannot be split evenly, so the margins may differ by one pixel.
    EXPECT_LE(std::abs(left - right), 1);
    for (size_t i = 1; i < buttons.size(); ++i)
      EXPECT_GT(buttons[i]->x(), buttons[i - 1]->x() + buttons[i - 1]->width());
  }
}

TEST_F(MessageDialog, EachButtonAndEscapeEndTheWindowWithTheirResult) {
  for (const TButtonCase& c : kButtonCases) {
    // Runs one pass beyond the last button; that extra pass presses Escape. For Yes and No, passes
    // 0 and 1 click the buttons and pass 2 is Escape.
    for (size_t i = 0; i <= c.Results.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.Set << " button " << i);
      TMsgDlg dialog(EMsgDlgType::Warning, "Внимание", "", c.Set);
      const bool escape = i == c.Results.size();
      // The window is rebuilt on every pass because exec() ends it; the action is registered first
      // and runs while exec() waits.
      test::WhenModalShown([&](QWidget* modal) {
        if (escape)
          QTest::keyClick(modal, Qt::Key_Escape);
        else
          dialog.Buttons()[i]->click();
      });
      EXPECT_EQ(dialog.exec(), escape ? c.EscapeResult : c.Results[i]);
    }
  }
}

TEST_F(MessageDialog, EnterPressesTheDefaultButton) {
  TMsgDlg dialog(EMsgDlgType::Information, "Сведения", "", mbtn::Yes | mbtn::YesToAll);
  test::WhenModalShown([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
  EXPECT_EQ(dialog.exec(), mr::Yes);
}

TEST_F(MessageDialog, MessageIsTrimmedAndEndsWithPunctuation) {
  // Spaces around the text go first, then a point is added unless the text already ends in
  // punctuation. A text of spaces only becomes empty and gets no point.
  const std::pair<std::string, std::string> cases[] = {
      {"  Файл обновлён  ", "Файл обновлён."},
      {" Продолжить? ", "Продолжить?"},
      {"Готово!", "Готово!"},
      {"Версия 2.5.", "Версия 2.5."},
      {"   ", ""},
  };
  for (const auto& [given, shown] : cases) {
    TMsgDlg dialog(EMsgDlgType::Information, given, "", mbtn::OK);
    EXPECT_EQ(dialog.MessageMemo()->toPlainText().toStdString(), shown) << given;
  }
}

TEST_F(MessageDialog, ShortMessageGetsAWindowJustWideEnoughWithTheTextCentred) {
  const std::string text = "Обновление завершено успешно";
  TMsgDlg dialog(EMsgDlgType::Information, text, "", mbtn::OK);
  const QFontMetrics metrics(dialog.MessageMemo()->font());
  // The window adds a closing point to this text, so the point belongs in the expected width.
  const int textWidth = metrics.horizontalAdvance(QString::fromStdString(text + "."));
  EXPECT_FALSE(dialog.MessageScrolls());
  // Leaves less than 100 pixels for everything around the text, which a window of fixed, generous
  // width would exceed.
  EXPECT_LT(dialog.width(), textWidth + 100);
  EXPECT_GE(dialog.MessageMemo()->width(), textWidth);
  EXPECT_EQ(dialog.MessageMemo()->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
  dialog.show();
  // InitWidth becomes positive only some time after the window is shown, so the test waits for it
  // before comparing.
  ASSERT_TRUE(test::WaitFor([&] { return dialog.InitWidth() > 0; }));
  EXPECT_EQ(dialog.InitWidth(), dialog.width());
  test::SaveScreenshot(&dialog, "msg_dlg_short");
}

TEST_F(MessageDialog, LongMessageWrapsAtHalfTheScreenAndScrollsPastAThirdOfTheWorkArea) {
  std::string text;
  // Sixty lines exceed a third of the work area, which makes the memo scroll instead of the window
  // growing further.
  for (int i = 0; i < 60; ++i) text += "Строка сообщения номер " + std::to_string(i) + "\n";
  TMsgDlg dialog(EMsgDlgType::Warning, text, "", mbtn::OK);
  const QRect screen = QApplication::primaryScreen()->geometry();
  EXPECT_TRUE(dialog.MessageScrolls());
  // The extra 60 pixels allow for what surrounds the memo: on a screen 1920 wide the limit is 960
  // + 60 = 1020.
  EXPECT_LE(dialog.width(), screen.width() / 2 + 60);
  EXPECT_LE(dialog.height(), QApplication::primaryScreen()->availableGeometry().height() / 3 + 60);
  dialog.show();
  test::SaveScreenshot(&dialog, "msg_dlg_long");

  // Four lines lie between the two extremes: the memo has to grow to hold them but must not start
  // to scroll.
  TMsgDlg medium(EMsgDlgType::Warning, "Первая строка\nвторая строка\nтретья строка\nчетвёртая",
                 "", mbtn::OK);
  EXPECT_FALSE(medium.MessageScrolls());  // taller than the memo, shorter than the limit
  EXPECT_GT(medium.MessageMemo()->height(), 52);
}

TEST(MessageFormat, ReplacesPlaceholdersInOrder) {
  // Arguments arrive as text even for %d, and %% yields a single percent sign without using up an
  // argument.
  EXPECT_EQ(FormatMessage("Файл %s: %d байт, 100%%", {"a.txt", "12"}), "Файл a.txt: 12 байт, 100%");
  // A placeholder with no argument left stays in the text as it is.
  EXPECT_EQ(FormatMessage("%s и %s", {"один"}), "один и %s");
}

using StandardDialog = test::TQtTest;

// The window must be a QMessageBox, as the cast is unchecked. Sorting makes the result independent
// of the order in which the box lists its buttons.
std::vector<std::string> ButtonTexts(QWidget* modal) {
  std::vector<std::string> texts;
  for (QAbstractButton* b : static_cast<QMessageBox*>(modal)->buttons())
    texts.push_back(b->text().toStdString());
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Finds the button by its exact caption and stops at the first match; a missing caption is
// reported as a test failure and nothing is clicked.
void ClickButton(QWidget* modal, const char* caption) {
  for (QAbstractButton* b : static_cast<QMessageBox*>(modal)->buttons())
    if (b->text() == QString::fromUtf8(caption)) return b->click();
  ADD_FAILURE() << "no button " << caption;
}

TEST_F(StandardDialog, EmptySetGivesYesNoForAQuestionAndOkOtherwise) {
  std::vector<std::string> seen;
  test::WhenModalShown([&](QWidget* modal) {
    seen = ButtonTexts(modal);
    ClickButton(modal, "Нет");
  });
  // A set of 0 leaves the choice to the kind of message: a confirmation offers Yes and No, and the
  // warning further down only OK.
  EXPECT_EQ(TDlg::MsgBox("Удалить?", EMsgDlgType::Confirmation, 0), mr::No);
  EXPECT_EQ(seen, (std::vector<std::string>{"Да", "Нет"}));

  test::WhenModalShown([&](QWidget* modal) {
    seen = ButtonTexts(modal);
    ClickButton(modal, "OK");
  });
  EXPECT_EQ(TDlg::MsgBox("Файл %s не найден", {"a.txt"}, EMsgDlgType::Warning, 0), mr::OK);
  EXPECT_EQ(seen, std::vector<std::string>{"OK"});
}

TEST_F(StandardDialog, ConfirmAnswersAndACancelEndsTheOperationQuietly) {
  test::WhenModalShown([](QWidget* modal) { ClickButton(modal, "Да"); });
  EXPECT_TRUE(TDlg::Confirm("Продолжить?", false));
  test::WhenModalShown([](QWidget* modal) { ClickButton(modal, "Нет"); });
  EXPECT_FALSE(TDlg::Confirm("Продолжить?", true));
  test::WhenModalShown([](QWidget* modal) { ClickButton(modal, "Отмена"); });
  // Cancel is not a third return value: it leaves Confirm as EAbort, so the caller cannot mistake
  // it for No.
  EXPECT_THROW(TDlg::Confirm("Продолжить %s?", {"обновление"}, true), EAbort);
}

TEST_F(StandardDialog, AppMessageBoxShowsAQtBoxCaptionedWithTheTitle) {
  std::string title;
  std::string text;
  test::WhenModalShown([&](QWidget* modal) {
    title = modal->windowTitle().toStdString();
    text = static_cast<QMessageBox*>(modal)->text().toStdString();
    test::SaveScreenshot(modal, "app_message_box");
    ClickButton(modal, "OK");
  });
  // The carriage returns used in the program's messages must reach the box as line feeds, so
  // "\r\r" is shown as an empty line.
  EXPECT_EQ(AppMessageBox("Нет связи.\r\rПодробности", mb::ICONERROR), mb::IDOK);
  EXPECT_EQ(title, "Обновление клиентской части");
  EXPECT_EQ(text, "Нет связи.\n\nПодробности");

  test::WhenModalShown([](QWidget* modal) { ClickButton(modal, "Нет"); });
  EXPECT_EQ(AppMessageBox("Повторить?", mb::YESNO | mb::ICONQUESTION), mb::IDNO);
}

// A copy made by a widget itself (a memo's Ctrl+C) is marked too.
TEST_F(StandardDialog, EveryCopyOfTheProgramCarriesTheRussianLocale) {
  TMsgDlg dialog(EMsgDlgType::Warning, "Текст для копирования", "", mbtn::OK);
  // QPlainTextEdit copies only what is selected, so without this step nothing would reach the
  // clipboard.
  dialog.MessageMemo()->selectAll();
  dialog.MessageMemo()->copy();
  EXPECT_EQ(TNClipboard::Text(), "Текст для копирования.");  // the window's closing point
  EXPECT_EQ(TNClipboard::Locale(), std::optional<uint32_t>(1049));
}

TEST_F(StandardDialog, ClipboardTextCarriesTheRussianLocale) {
  TNClipboard::SetText("Ошибка\r\rподробности");
  // Unlike the text shown in a message box, clipboard text keeps its carriage returns unchanged.
  EXPECT_EQ(TNClipboard::Text(), "Ошибка\r\rподробности");
  EXPECT_EQ(TNClipboard::Locale(), std::optional<uint32_t>(1049));
}

// The server's notes reach the program's own window through the port: warning
// first, then information, each with the single "ОK" button.
TEST_F(MessageDialog, ServerNotesShowInTheProgramsOwnWindow) {
  std::vector<std::string> seen;
  for (const TNoticeKind kind : {TNoticeKind::Warning, TNoticeKind::Information}) {
    test::WhenModalShown([&seen](QWidget* window) {
      // A standard Qt box would be modal as well, so the cast proves that the notice opened the
      // program's own window.
      auto* dialog = qobject_cast<TMsgDlg*>(window);
      ASSERT_NE(dialog, nullptr) << "not the program's message window";
      ASSERT_EQ(dialog->Buttons().size(), 1u);
      EXPECT_EQ(dialog->Buttons()[0]->text().toStdString(), "\xD0\x9E" "K");
      seen.push_back(dialog->MessageMemo()->toPlainText().toStdString());
      test::SaveScreenshot(dialog, "server_note");
      dialog->Buttons()[0]->click();
    });
    // The leading spaces and the trailing line break let the test see that notices are trimmed
    // like other messages.
    UI().ShowNotice(kind, "  1. Остаток лимита меньше 10%\r\n2. Проверьте реквизиты\r\n");
  }
  // Two recorded texts prove that both notices opened a window; without this check, a notice that
  // showed nothing would go unnoticed.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("1. Остаток лимита", 0), 0u) << seen[0];
}

}  // namespace
}  // namespace olm::ui
