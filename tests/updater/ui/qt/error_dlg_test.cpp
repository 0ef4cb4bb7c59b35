/*
 * Drives the updater's error dialog through its widgets and checks what the user sees and which
 * result comes back. A test fills a TErrorDialogData, builds a TNErrorDlg from it and then reads
 * the buttons, the list of errors, the detail tabs or the clipboard. Where the dialog runs
 * modally, the user's action is registered before exec(), since that call does not return until
 * the dialog ends. The environment variable "developer" also affects the dialog, so the test of
 * the tabs sets it for each case.
 */
#include "updater/ui/qt/error_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "tests/support/temp_dir.h"
#include "tests/updater/ui/qt/qt_test_support.h"
#include "updater/ui/qt/clipboard.h"

namespace olm::ui {
namespace {

using ErrorDialog = test::TQtTest;

// Both texts are filled in and ResponseData stays untouched; tests that need another alternative
// message or a server answer change the returned copy.
TErrorDialogData Error(bool canIgnore, bool canIgnoreAll) {
  TErrorDialogData error;
  error.Message = "Документ заблокирован другим пользователем";
  error.AltMessage = "Таблица DOC, запись 42";
  error.CanIgnore = canIgnore;
  error.CanIgnoreAll = canIgnoreAll;
  return error;
}

TEST_F(ErrorDialog, AnswersFollowWhetherTheErrorMayBeIgnored) {
  // CanIgnoreAll counts only together with CanIgnore: the third row sets it alone and still gets
  // nothing but the OK button.
  const struct {
    bool CanIgnore;
    bool CanIgnoreAll;
    bool Yes;
    bool YesToAll;
    const char* No;
    const char* Title;
  } cases[] = {
      {true, false, true, false, "Нет", TNErrorDlg::kTitleIgnorable},
      {true, true, true, true, "Нет", TNErrorDlg::kTitleIgnorable},
      {false, true, false, false, "OK", TNErrorDlg::kTitle},
      {false, false, false, false, "OK", TNErrorDlg::kTitle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.CanIgnore << c.CanIgnoreAll);
    TNErrorDlg dialog(Error(c.CanIgnore, c.CanIgnoreAll));
    // The dialog is not shown yet, so isVisible() would be false for every button; isVisibleTo()
    // tells whether the button would appear with its dialog.
    EXPECT_EQ(dialog.btnYes()->isVisibleTo(&dialog), c.Yes);
    EXPECT_EQ(dialog.btnYesToAll()->isVisibleTo(&dialog), c.YesToAll);
    EXPECT_EQ(dialog.btnCancel()->text().toStdString(), c.No);
    EXPECT_EQ(dialog.panTitleMsg()->text().toStdString(), c.Title);
    // Enter presses the default button, so it ignores an ignorable error and merely acknowledges
    // any other.
    EXPECT_TRUE((c.CanIgnore ? dialog.btnYes() : dialog.btnCancel())->isDefault());
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Обновление клиентской части");
    if (c.CanIgnore && c.CanIgnoreAll) {
      dialog.show();
      test::SaveScreenshot(&dialog, "error_dlg");
    }
  }
}

TEST_F(ErrorDialog, EachAnswerEndsTheDialogWithItsResult) {
  // Escape and the close button count as a refusal, while Enter follows the default button, which
  // is Yes because the error used below may be ignored.
  const struct {
    const char* Name;
    std::function<void(TNErrorDlg&)> Answer;
    int Result;
  } cases[] = {
      {"Да", [](TNErrorDlg& d) { d.btnYes()->click(); }, kErrorDialogYes},
      {"Да для всех", [](TNErrorDlg& d) { d.btnYesToAll()->click(); }, kErrorDialogYesToAll},
      {"Нет", [](TNErrorDlg& d) { d.btnCancel()->click(); }, kErrorDialogNo},
      {"Escape", [](TNErrorDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, kErrorDialogNo},
      {"close button", [](TNErrorDlg& d) { d.close(); }, kErrorDialogNo},
      {"Enter", [](TNErrorDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, kErrorDialogYes},
  };
  for (const auto& c : cases) {
    TNErrorDlg dialog(Error(true, true));
    // The action is registered first because exec() blocks; the captured references stay valid, as
    // exec() returns within the same pass of the loop.
    test::WhenModalShown([&](QWidget*) { c.Answer(dialog); });
    EXPECT_EQ(dialog.exec(), c.Result) << c.Name;
  }
  // ShowDlg itself, on an error that may not be ignored: only "OK", giving 2.
  test::WhenModalShown([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Return); });
  // This goes through the installed port instead of a dialog built here, so it also covers the
  // path that program code takes.
  EXPECT_EQ(UI().ShowErrorDialog(Error(false, false)), kErrorDialogNo);
}

TEST_F(ErrorDialog, ErrorListOfTheAnswerBecomesTheLinesWithTheirPictures) {
  TErrorDialogData error = Error(true, false);
  // The three entries cover a missing flags attribute, flags 1 and flags 0; a missing attribute
  // must look the same as 0.
  error.ResponseData =
      "<RESULT><ERROR-LIST>"
      "<ERROR><MESSAGE><![CDATA[Первая ошибка]]></MESSAGE></ERROR>"
      "<ERROR flags=\"1\"><MESSAGE><![CDATA[Вторая, её можно пропустить]]></MESSAGE></ERROR>"
      "<ERROR flags=\"0\"><MESSAGE><![CDATA[Третья]]></MESSAGE></ERROR>"
      "</ERROR-LIST></RESULT>";
  TNErrorDlg dialog(error);
  QListWidget* list = dialog.trvData();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text().toStdString(), "Первая ошибка");
  EXPECT_EQ(list->item(1)->text().toStdString(), "Вторая, её можно пропустить");
  EXPECT_EQ(list->item(1)->data(TNErrorDlg::kFlagsRole).toInt(), 1);
  // The icons are compared as images, by their pixels, because separate icon objects say nothing
  // about whether the pictures match.
  const auto picture = [&](int row) { return list->item(row)->icon().pixmap(24).toImage(); };
  EXPECT_NE(picture(1), picture(0));
  EXPECT_EQ(picture(2), picture(0));
  // A row must be at least as high as its 24 pixel picture, or the picture would be cut off.
  for (int row = 0; row < 3; ++row) EXPECT_GE(list->item(row)->sizeHint().height(), 24);
}

TEST_F(ErrorDialog, AnswerWithoutErrorListOrNotXmlShowsTheMessage) {
  // XML without an error list, text that is not XML and an empty answer all lead to one line made
  // from the error's own message.
  const struct {
    std::string Response;
    bool CanIgnore;
    std::string ShownResponse;
  } cases[] = {
      {"<RESULT><TEXT>x</TEXT></RESULT>", true, "<RESULT><TEXT>x</TEXT></RESULT>"},
      {"Internal Server Error <html", false, "Internal Server Error <html"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    TErrorDialogData error = Error(c.CanIgnore, false);
    error.ResponseData = c.Response;
    TNErrorDlg dialog(error);
    ASSERT_EQ(dialog.trvData()->count(), 1) << c.Response;
    EXPECT_EQ(dialog.trvData()->item(0)->text().toStdString(), error.Message);
    // With no flags from the server, the line takes them from CanIgnore, so its flags agree with
    // the buttons offered.
    EXPECT_EQ(dialog.trvData()->item(0)->data(TNErrorDlg::kFlagsRole).toInt(), c.CanIgnore ? 1 : 0);
    const auto* response = dialog.findChild<QPlainTextEdit*>(QStringLiteral("edtResponse"));
    EXPECT_EQ(response->toPlainText().toStdString(), c.ShownResponse);
  }
}

TEST_F(ErrorDialog, DetailsShowTheTabsThatHaveSomethingToShow) {
  // Tab 1 depends on the alternative message and tab 2 on the developer setting. The third row
  // shows that expanding moves to tab 1 only if it has text: with just the response available, tab
  // 0 stays active.
  const struct {
    const char* Developer;  // nullptr: unset
    std::string AltMessage;
    bool Details;
    bool Response;
    int Active;
  } cases[] = {
      {nullptr, "подробности", true, false, 1},
      {"1", "подробности", true, true, 1},
      {"1", "", false, true, 0},
      {"0", "", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Developer ? c.Developer : "unset") << c.AltMessage);
    // Set before the dialog is built, so the value is in place whenever the dialog reads it.
    test::TScopedEnv developer("developer", c.Developer ? std::optional<std::string>(c.Developer)
                                                        : std::nullopt);
    TErrorDialogData error = Error(true, false);
    error.AltMessage = c.AltMessage;
    error.ResponseData = "<RESULT/>";
    TNErrorDlg dialog(error);
    QTabWidget* pages = dialog.pgsData();
    EXPECT_FALSE(dialog.Expanded());
    EXPECT_TRUE(pages->tabBar()->isHidden());
    EXPECT_EQ(dialog.btnDetails()->text().toStdString(), "<<");
    dialog.btnDetails()->click();
    EXPECT_TRUE(dialog.Expanded());
    EXPECT_EQ(dialog.btnDetails()->text().toStdString(), ">>");
    EXPECT_TRUE(pages->isTabVisible(0));
    EXPECT_EQ(pages->isTabVisible(1), c.Details);
    EXPECT_EQ(pages->isTabVisible(2), c.Response);
    EXPECT_EQ(pages->currentIndex(), c.Active);
    // Collapsing returns to the first page, since the tab bar is hidden in that state and the user
    // could not switch back.
    dialog.btnDetails()->click();
    EXPECT_FALSE(dialog.Expanded());
    EXPECT_EQ(pages->currentIndex(), 0);
  }
}

TEST_F(ErrorDialog, EachStateKeepsItsOwnHeight) {
  TNErrorDlg dialog(Error(true, false));
  dialog.show();
  const int collapsed = dialog.height();
  dialog.ToggleDetails();
  // The first expansion takes a third of the work area, for example 346 pixels of 1040, unless the
  // minimum height of the dialog is larger.
  const int expanded = QApplication::primaryScreen()->availableGeometry().height() / 3;
  EXPECT_EQ(dialog.height(), std::max(expanded, dialog.minimumHeight()));
  dialog.resize(dialog.width(), collapsed + 150);  // the user makes it taller
  dialog.ToggleDetails();
  // The resize was made while expanded, so it must not leak into the collapsed height; the next
  // toggle shows that the expanded state has remembered it.
  EXPECT_EQ(dialog.height(), collapsed);
  dialog.ToggleDetails();
  EXPECT_EQ(dialog.height(), collapsed + 150);
  test::SaveScreenshot(&dialog, "error_dlg_details");
}

TEST_F(ErrorDialog, ShortMessageShrinksTheWindowToAtLeastThreeLines) {
  TNErrorDlg dialog(Error(false, false));
  // Taken before show(), because the dialog fits its height to the message only when it appears.
  const int before = dialog.height();
  dialog.show();
  EXPECT_LT(dialog.height(), before);
  // Three times the height of a capital letter is the lower bound for the list, so that shrinking
  // for a short message cannot squeeze it further.
  const int letter = QFontMetrics(dialog.font()).boundingRect(QLatin1Char('W')).height();
  EXPECT_GE(dialog.trvData()->viewport()->height(), 3 * letter);
}

TEST_F(ErrorDialog, CopyPutsTheLinesAndTheAlternativeMessageOnTheClipboard) {
  TErrorDialogData error = Error(true, false);
  error.ResponseData =
      "<R><ERROR-LIST><E><MESSAGE><![CDATA[a]]></MESSAGE></E>"
      "<E><MESSAGE><![CDATA[b]]></MESSAGE></E></ERROR-LIST></R>";
  TNErrorDlg dialog(error);
  dialog.show();
  // Clears the clipboard, so that text left by an earlier copy cannot satisfy the check.
  TNClipboard::SetText("");
  QTest::keyClick(dialog.trvData(), Qt::Key_C, Qt::ControlModifier);
  // Each line is followed by two carriage returns and the alternative message comes last, without
  // any after it.
  EXPECT_EQ(TNClipboard::Text(), "a\r\rb\r\rТаблица DOC, запись 42");
  EXPECT_EQ(TNClipboard::Locale(), std::optional<uint32_t>(1049));

  // The memo lies on a detail page, so the dialog is expanded before keys are sent to it.
  dialog.ToggleDetails();
  auto* memo = dialog.findChild<QPlainTextEdit*>(QStringLiteral("edtAltMsg"));
  QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(memo->textCursor().selectedText().toStdString(), "Таблица DOC, запись 42");
}

}  // namespace
}  // namespace olm::ui
