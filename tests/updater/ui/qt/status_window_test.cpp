/*
 * Checks the status form through the interface the port hands out, and looks at the Qt widgets
 * behind it where the interface does not show enough. The first tests cover buttons, progress and
 * text, the next ones how a showing ends. The last ones pair setModal with unsetModal and follow
 * the block counts and refusals kept by the one TWindowBlocker instance of the process.
 */
#include "updater/ui/qt/status_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "tests/updater/ui/qt/qt_test_support.h"
#include "updater/ui/qt/window_blocker.h"

namespace olm::ui {
namespace {

using StatusWindow = test::TQtTest;

// The cast is unchecked: it holds only for forms made by the Qt port, whose adapter wraps a
// TStatusForm.
TStatusForm* FormOf(const IStatusFormPtr& status) {
  return static_cast<TStatusFormAdapter*>(status.get())->Form();
}

TEST_F(StatusWindow, ButtonsFollowTheCreationFlags) {
  // Bit 0 of the flags brings the Cancel button and bit 1 the Background button, so 3 has both.
  const struct {
    uint32_t Flags;
    bool Cancel;
    bool Background;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    const IStatusFormPtr status = UI().NewStatusForm(c.Flags);
    TStatusForm* form = FormOf(status);
    EXPECT_FALSE(form->isVisible()) << "not shown before it is asked to";
    // The form is still hidden, which makes isVisible() false for its children too; isVisibleTo()
    // tells whether a button would appear together with the form.
    EXPECT_EQ(form->btnCancel()->isVisibleTo(form), c.Cancel) << c.Flags;
    EXPECT_EQ(form->btnBackground()->isVisibleTo(form), c.Background) << c.Flags;
    EXPECT_EQ(form->windowTitle().toStdString(), "Статус");
    EXPECT_EQ(status->GetCaption(), "Выполнение...");
    EXPECT_EQ(status->GetInfo(), "");
  }
}

TEST_F(StatusWindow, ProgressModeSwitchesTheBarAndKeepsItsValues) {
  const IStatusFormPtr status = UI().NewStatusForm(3);
  QProgressBar* bar = FormOf(status)->ProgressBar();
  status->SetMax(10);
  status->SetPosition(4);
  EXPECT_EQ(bar->maximum(), 10);
  EXPECT_EQ(bar->value(), 4);
  // A QProgressBar shows its busy animation when its range is 0 to 0, so the bar cannot hold 10
  // and 4 in this mode. The getters must still answer them, and switching back must put them into
  // the bar again.
  status->SetProgressMode(false);
  EXPECT_FALSE(status->GetProgressMode());
  EXPECT_EQ(bar->maximum(), 0);  // the busy animation
  EXPECT_EQ(status->GetMax(), 10);
  EXPECT_EQ(status->GetPosition(), 4);
  status->SetProgressMode(true);
  EXPECT_EQ(bar->maximum(), 10);
  EXPECT_EQ(bar->value(), 4);
}

TEST_F(StatusWindow, LongInformationEndsInAnEllipsisButIsKeptWhole) {
  const IStatusFormPtr status = UI().NewStatusForm(3);
  std::string info;
  for (int i = 0; i < 40; ++i) info += "Загрузка файла Reports\\отчёт" + std::to_string(i) + ".rpt ";
  status->SetCaption("Получение файлов");
  status->SetInfo(info);
  EXPECT_EQ(status->GetInfo(), info);
  // Only the label's text is shortened, ending in the single character U+2026; GetInfo above still
  // returns all forty names.
  EXPECT_TRUE(FormOf(status)->labInfo()->text().endsWith(QChar(0x2026)));
  status->SetMax(40);
  status->SetPosition(12);
  status->Show();
  test::SaveScreenshot(FormOf(status), "status_form");
}

TEST_F(StatusWindow, ModalShowingEndsWithTheResultOfHowItWasClosed) {
  // The result tells who ended the showing: 1 for the Background button, 2 for Cancel, Escape or
  // the window's close button, 8 for Close() called by the program.
  const struct {
    const char* Name;
    std::function<void(const IStatusFormPtr&, TStatusForm*)> End;
    int Result;
  } cases[] = {
      {"Скрыть", [](auto&, TStatusForm* f) { f->btnBackground()->click(); }, 1},
      {"Отмена", [](auto&, TStatusForm* f) { f->btnCancel()->click(); }, 2},
      {"Escape", [](auto&, TStatusForm* f) { QTest::keyClick(f, Qt::Key_Escape); }, 2},
      {"close button", [](auto&, TStatusForm* f) { f->close(); }, 2},
      {"Close", [](const IStatusFormPtr& s, TStatusForm*) { s->Close(); }, 8},
  };
  for (const auto& c : cases) {
    const IStatusFormPtr status = UI().NewStatusForm(3);
    // Armed before ShowModal, which does not return until the form is closed; the action runs from
    // the event loop in the meantime.
    test::WhenModalShown([&](QWidget*) { c.End(status, FormOf(status)); });
    EXPECT_EQ(status->ShowModal(), c.Result) << c.Name;
    EXPECT_FALSE(FormOf(status)->isVisible()) << c.Name;
  }
}

TEST_F(StatusWindow, CloseHidesAWindowThatIsNotModal) {
  const IStatusFormPtr status = UI().NewStatusForm(1);
  status->Show();
  EXPECT_TRUE(FormOf(status)->isVisible());
  status->Close();
  EXPECT_FALSE(FormOf(status)->isVisible());
  status->Show();
  status->unsetModal();  // without setModal: just closes
  EXPECT_FALSE(FormOf(status)->isVisible());
}

// A window of the program with a button that counts its clicks.
class TCountingWindow : public QWidget {
 public:
  // Shown on construction, so a test that creates it before calling setModal has a visible window
  // to be blocked.
  TCountingWindow() : Button(new QPushButton(QStringLiteral("Кнопка"), this)) {
    (new QVBoxLayout(this))->addWidget(Button);
    QObject::connect(Button, &QPushButton::clicked, [this] { ++Clicks; });
    show();
  }
  QPushButton* Button;
  int Clicks = 0;
};

TEST_F(StatusWindow, BlockingStateNestsAndRefusesClicksOnBlockedWindows) {
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  TCountingWindow main;
  const IStatusFormPtr outer = UI().NewStatusForm(3);
  outer->setModal();
  EXPECT_TRUE(FormOf(outer)->isVisible());
  EXPECT_EQ(blocker.BlockCount(&main), 1);

  // The counter belongs to the shared blocker and may already be above zero, so only its growth is
  // compared.
  const int refusals = blocker.Refusals();
  QTest::mouseClick(main.Button, Qt::LeftButton);
  EXPECT_EQ(main.Clicks, 0);
  EXPECT_EQ(blocker.Refusals(), refusals + 1);  // beep and flash instead
  EXPECT_FALSE(main.close());                   // cannot be closed while blocked
  EXPECT_TRUE(main.isVisible());

  outer->Close();  // marked modal: nothing visible changes
  EXPECT_TRUE(FormOf(outer)->isVisible());

  const IStatusFormPtr inner = UI().NewStatusForm(0);
  inner->setModal();
  // Blocks add up per window: main is held by outer and inner, which makes 2, while the outer form
  // is held by inner alone.
  EXPECT_EQ(blocker.BlockCount(&main), 2);
  EXPECT_EQ(blocker.BlockCount(FormOf(outer)), 1);
  test::SaveScreenshot(FormOf(inner), "status_form_blocking");

  inner->unsetModal();
  EXPECT_FALSE(FormOf(inner)->isVisible());
  EXPECT_EQ(blocker.BlockCount(FormOf(outer)), 0);
  EXPECT_EQ(blocker.BlockCount(&main), 1);
  QTest::mouseClick(main.Button, Qt::LeftButton);
  EXPECT_EQ(main.Clicks, 0);  // still blocked by the outer window

  outer->unsetModal();
  EXPECT_FALSE(FormOf(outer)->isVisible());
  EXPECT_EQ(blocker.BlockCount(&main), 0);
  QTest::mouseClick(main.Button, Qt::LeftButton);
  EXPECT_EQ(main.Clicks, 1);
  outer->unsetModal();  // a second time: nothing to leave
  EXPECT_EQ(blocker.BlockCount(&main), 0);
}

TEST_F(StatusWindow, BlockedWindowsKeepPaintingAndAreFreedWhenTheFormGoes) {
  TCountingWindow main;
  {
    // The form goes away at the end of this scope without unsetModal, and its block on main has to
    // go with it.
    const IStatusFormPtr status = UI().NewStatusForm(3);
    status->setModal();
    main.Button->setText(QStringLiteral("Обновлено"));
    main.repaint();  // painting goes on
    EXPECT_EQ(main.Button->text().toStdString(), "Обновлено");
    EXPECT_EQ(TWindowBlocker::Instance().BlockCount(&main), 1);
  }
  EXPECT_EQ(TWindowBlocker::Instance().BlockCount(&main), 0);
  QTest::mouseClick(main.Button, Qt::LeftButton);
  EXPECT_EQ(main.Clicks, 1);
}

TEST_F(StatusWindow, TheProgramMayStillCloseABlockedMainWindow) {
  TCountingWindow main;
  test::QtRuntime().UI().SetMainWindow(&main);
  const IStatusFormPtr status = UI().NewStatusForm(3);
  status->setModal();
  // Unlike main.close() on a blocked window, which is refused, closing through the port gets past
  // the block.
  UI().CloseMainWindow();
  EXPECT_FALSE(main.isVisible());
  status->unsetModal();
  // The window is a local of this test, so the port must let go of it before it is destroyed.
  test::QtRuntime().UI().SetMainWindow(nullptr);
}

}  // namespace
}  // namespace olm::ui
