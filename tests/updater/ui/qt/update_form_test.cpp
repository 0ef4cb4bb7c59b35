/*
 * Drives the update form with real widgets and a fake of the program's side. A form loads the
 * stored choice and the resource list when it is built, and enables OK according to the chosen
 * kind, its edit and the checked components. Pressing OK stores the choice, opens the server if
 * the remote kind needs it and runs the update. The fake keeps the choice in the process-wide
 * parameters, so tests set those before they construct the form.
 */
#include "updater/ui/qt/update_form.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "common/errors.h"
#include "tests/updater/ui/qt/qt_test_support.h"
#include "updater/engine/updater_params.h"

namespace olm::ui {
namespace {

// The program's side of OK, recorded.
// The choice lives in the process-wide parameters, as the program keeps it.
class TFakeActions : public IUpdateFormActions {
 public:
  TUpdateChoice LoadChoice() override {
    const TUpdaterParams& params = UpdaterParams();
    return {params.UpdateKind(), params.Path(), params.ExPathes()};
  }
  void StoreChoice(const TUpdateChoice& choice) override {
    UpdaterParams().Set_UpdateKind(choice.Kind);
    UpdaterParams().SetPath(choice.Path);
    UpdaterParams().SetExPathes(choice.ExPathes);
  }
  std::string ResourceList() override { return UpdaterParams().ResData(); }
  bool NamesUpdateServer() override { return !UpdaterParams().ConnectionIni().empty(); }
  bool ServerActive() override { return Active; }
  void OpenServerAndLoadParams() override {
    ++Opens;
    // With an empty OpenError the opening succeeds; otherwise the throw comes before Active is
    // set, so the session stays closed.
    if (!OpenError.empty()) throw ENError(OpenError, -1);
    Active = true;
  }
  void RunUpdateController(bool showMessage) override {
    // The call is recorded before a possible failure, so a failed run is counted as well. Kind and
    // cursor are sampled here because both matter during the update, and the cursor is restored by
    // the time the click returns.
    Runs.push_back(showMessage);
    KindDuringRun = UpdaterParams()._UpdateKind();
    BusyDuringRun = QApplication::overrideCursor() != nullptr;
    if (FailUpdate) throw ENError("Update failed", -1);
  }

  bool Active = false;
  std::string OpenError;
  bool FailUpdate = false;
  int Opens = 0;
  std::vector<bool> Runs;
  int KindDuringRun = -1;
  bool BusyDuringRun = false;
};

class UpdateForm : public test::TQtTest {
 protected:
  void SetUp() override {
    test::TQtTest::SetUp();
    TUpdaterParams::Init();
    UpdaterParams().Set_UpdateKind(1);
    // With 0 here, a stored kind of 3 finds no recommendation and leaves the radio buttons
    // unchecked.
    UpdaterParams().SetServerUpdateKind(0);
    UpdaterParams().SetPath("\\\\server\\ClientUpdater");
    UpdaterParams().SetExPathes("");
  }
  void TearDown() override {
    TUpdaterParams::Done();
    test::TQtTest::TearDown();
  }
  // The fixture is built anew for each test, so the flags and records start from their defaults.
  TFakeActions Actions;
};

TEST_F(UpdateForm, BuiltInResourceListShowsTheComponentsButNotTheUpdater) {
  // No resource data was set, so the form falls back to its built-in list. The optional component
  // starts unchecked and can be changed; the required one is checked and disabled, so the user
  // cannot take it out, and it alone makes the count 1.
  TMainForm form(Actions);
  QListWidget* list = form.lstList();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text().toStdString(), "Конфигурация подключения");
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(list->item(1)->text().toStdString(), "Клиентское приложение");
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(form.CountChecked(), 1);
  EXPECT_EQ(form.windowTitle().toStdString(), "Обновление клиентской части");
  EXPECT_TRUE(form.btnOK()->isDefault());
  EXPECT_EQ(form.btnOK()->toolTip().toStdString(), "Принять изменения");
  EXPECT_TRUE(form.cmbShare()->isChecked());
  EXPECT_EQ(form.edtPath()->text().toStdString(), "\\\\server\\ClientUpdater");
  form.show();
  test::SaveScreenshot(&form, "update_form");
}

TEST_F(UpdateForm, TheStoredKindChecksItsRadioButtonAndEnablesItsEdit) {
  const struct {
    int Kind;
    // A pointer to the getter, because the form whose button it names is created only later, once
    // per case; null means that no button is checked.
    QRadioButton* (TMainForm::*Checked)() const;
    bool PathEnabled;
    bool ExPathesEnabled;
  } cases[] = {
      {1, &TMainForm::cmbShare, true, false},
      {2, &TMainForm::cmbCORBA, false, false},
      {4, &TMainForm::cmbExPathes, false, true},
      {3, nullptr, false, false},  // no recommendation from the server: none checked
      {0, nullptr, false, false},
  };
  for (const auto& c : cases) {
    UpdaterParams().Set_UpdateKind(c.Kind);
    TMainForm form(Actions);
    // For kind 2 the comparison is true for cmbCORBA alone. With a null getter the && stops before
    // the call, and the three buttons are all expected to be unchecked.
    for (auto* radio : {form.cmbShare(), form.cmbCORBA(), form.cmbExPathes()})
      EXPECT_EQ(radio->isChecked(), c.Checked && radio == (form.*c.Checked)()) << c.Kind;
    EXPECT_EQ(form.edtPath()->isEnabled(), c.PathEnabled) << c.Kind;
    EXPECT_EQ(form.lblPath()->isEnabled(), c.PathEnabled) << c.Kind;
    EXPECT_EQ(form.edtExPathes()->isEnabled(), c.ExPathesEnabled) << c.Kind;
    EXPECT_EQ(form.lblExPathes()->isEnabled(), c.ExPathesEnabled) << c.Kind;
    if (!c.Checked) {
      EXPECT_FALSE(form.btnOK()->isEnabled()) << c.Kind;
    }
  }
}

TEST_F(UpdateForm, OkIsEnabledOnlyWhenTheChosenKindHasWhatItNeeds) {
  const struct {
    int Kind;  // the radio button the user clicks
    std::string Path;
    std::string ExPathes;
    bool RequiredComponent;
    bool Enabled;
  } cases[] = {
      {1, "\\\\srv\\upd", "", true, true},  {1, "", "", true, false},
      {2, "", "", true, true},              {2, "", "", false, false},
      {4, "", "\\\\a;\\\\b", true, true},   {4, "", "", true, false},
      {1, "", "\\\\a", true, false},        {4, "\\\\srv\\upd", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Kind << " '" << c.Path << "' '" << c.ExPathes << "'");
    // Starting from 3 leaves the radio buttons unchecked, so the click below is a real change even
    // for kind 1.
    UpdaterParams().Set_UpdateKind(3);
    // A required component is checked from the start, so "1" gives a count of 1 and "0" leaves it
    // at 0.
    UpdaterParams().SetResData(
        std::string("<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиент\" REQUIRED=\"") +
        (c.RequiredComponent ? "1" : "0") + "\"/></RESOURCE></RESOURCELIST>");
    TMainForm form(Actions);
    form.show();
    QRadioButton* radio = c.Kind == 1 ? form.cmbShare() : c.Kind == 2 ? form.cmbCORBA() : form.cmbExPathes();
    // A radio button reacts only on its mark and text. The default click point is the centre of
    // the widget, which may lie beyond them when the widget is wide, so the click goes near the
    // left edge.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(5, radio->height() / 2));
    ASSERT_TRUE(radio->isChecked());
    // The texts are set after the click, so OK has to follow changes of the edits and not only of
    // the kind.
    form.edtPath()->setText(QString::fromStdString(c.Path));
    form.edtExPathes()->setText(QString::fromStdString(c.ExPathes));
    EXPECT_EQ(form.btnOK()->isEnabled(), c.Enabled);
  }
}

TEST_F(UpdateForm, TypingAPathEnablesOk) {
  UpdaterParams().SetPath("");
  TMainForm form(Actions);
  form.show();
  EXPECT_FALSE(form.btnOK()->isEnabled());
  QTest::keyClicks(form.edtPath(), "\\\\srv\\upd");
  EXPECT_TRUE(form.btnOK()->isEnabled());
}

TEST_F(UpdateForm, OptionalComponentsCountTowardsOk) {
  UpdaterParams().SetResData(
      "<RESOURCELIST><RESOURCE>"
      "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация\" REQUIRED=\"0\"/>"
      "<RESOURCE NAME=\"REPORTS\" CAPTION=\"Отчёты\" REQUIRED=\"0\"/>"
      "</RESOURCE></RESOURCELIST>");
  TMainForm form(Actions);
  form.show();
  EXPECT_EQ(form.CountChecked(), 0);
  EXPECT_FALSE(form.btnOK()->isEnabled());  // no required component
  QListWidgetItem* item = form.lstList()->item(1);
  item->setCheckState(Qt::Checked);  // as a click on its box does
  EXPECT_EQ(form.CountChecked(), 1);
  EXPECT_TRUE(form.btnOK()->isEnabled());
  item->setCheckState(Qt::Unchecked);
  item->setCheckState(Qt::Checked);
  EXPECT_EQ(form.CountChecked(), 1);  // unchecking and checking again changes nothing
  // A new text raises the same itemChanged signal as a check does, while the item is still
  // checked; counting each signal of a checked item would give 2.
  item->setText(QStringLiteral("Отчёты и формы"));  // not a check: not counted
  EXPECT_EQ(form.CountChecked(), 1);
}

TEST_F(UpdateForm, MalformedResourceListPreventsTheForm) {
  UpdaterParams().SetResData("<RESOURCELIST><RESOURCE>");
  // Caught by hand because the beginning of the message matters too: rfind with position 0 returns
  // 0 only if the text starts with the prefix.
  try {
    TMainForm form(Actions);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error loading XML:", 0), 0u) << e.what();
  }
}

TEST_F(UpdateForm, OkWithTheRemoteKindOnAnOpenSessionUpdatesAtOnceAndCloses) {
  UpdaterParams().Set_UpdateKind(2);
  // The session is already open, so OK goes straight to the update and OpenServerAndLoadParams is
  // not called.
  Actions.Active = true;
  TMainForm form(Actions);
  bool closed = false;
  QObject::connect(&form, &TMainForm::Closed, [&] { closed = true; });
  form.show();
  form.btnOK()->click();
  EXPECT_EQ(Actions.Opens, 0);  // no reconnection
  EXPECT_EQ(Actions.Runs, std::vector<bool>{true});
  EXPECT_EQ(Actions.KindDuringRun, 2);  // stored before the update starts
  EXPECT_TRUE(Actions.BusyDuringRun);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(UpdateForm, ChoiceIsStoredAndAFailedUpdateKeepsTheFormOpen) {
  TMainForm form(Actions);
  form.show();
  form.cmbExPathes()->click();
  form.edtExPathes()->setText(QStringLiteral("\\\\a\\upd;\\\\b\\upd"));
  // The update fails after the choice was stored, so the new kind and ExPathes remain in the
  // parameters, while the path, which nobody edited, keeps its value from SetUp.
  Actions.FailUpdate = true;
  form.btnOK()->click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.btnOK()->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(UpdaterParams()._UpdateKind(), 4);
  EXPECT_EQ(UpdaterParams().ExPathes(), "\\\\a\\upd;\\\\b\\upd");
  EXPECT_EQ(UpdaterParams().Path(), "\\\\server\\ClientUpdater");
}

TEST_F(UpdateForm, FailedConnectionShowsItsMessageAndKeepsTheFormOpen) {
  // The wording depends on NamesUpdateServer: with an empty connection INI the message speaks of
  // the application server, otherwise of the update server. The text of the exception follows
  // after a blank line.
  const struct {
    std::string ConnectionIni;
    std::string Text;
  } cases[] = {
      {"", "Не удалось подключиться к серверу приложения. \n\nСервер недоступен"},
      {"[SERVER]\nHost=upd", "Не удалось подключиться к серверу обновлений.\n\nСервер недоступен"},
  };
  for (const auto& c : cases) {
    UpdaterParams().Set_UpdateKind(2);
    UpdaterParams().SetConnectionIni(c.ConnectionIni);
    Actions.OpenError = "Сервер недоступен";
    TMainForm form(Actions);
    form.show();
    std::string shown;
    // Armed before the click, because the click does not return until the message box is
    // dismissed. The text is copied out while the box still exists.
    test::WhenModalShown([&](QWidget* modal) {
      shown = static_cast<QMessageBox*>(modal)->text().toStdString();
      static_cast<QMessageBox*>(modal)->buttons().front()->click();
    });
    form.btnOK()->click();
    EXPECT_EQ(shown, c.Text);
    EXPECT_TRUE(Actions.Runs.empty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.btnOK()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(UpdateForm, RunUpdateFormRunsTheLoopUntilTheFormCloses) {
  // RunUpdateForm returns only after the form has closed, so the cancelling click is queued
  // beforehand and runs once the loop is turning and the form has become the main window.
  QTimer::singleShot(0, [] {
    auto* form = qobject_cast<TMainForm*>(test::QtRuntime().UI().MainWindow());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    form->btnCancel()->click();
  });
  EXPECT_EQ(RunUpdateForm(Actions, test::QtRuntime().UI()), 0);
  EXPECT_EQ(test::QtRuntime().UI().MainWindow(), nullptr);
  EXPECT_TRUE(Actions.Runs.empty());
}

}  // namespace
}  // namespace olm::ui
