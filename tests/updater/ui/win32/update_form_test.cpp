// The update form: filled from the program's choice and resource list, OK enabled
// as the choice allows, Enter and Escape.

#include "common/message_box.h"
// (after the flags' header: <windows.h> would rename mb::IDOK and the others)
#include "updater/ui/win32/update_form.h"

#include <stdexcept>

#include "common/errors.h"
#include "tests/updater/ui/win32/win32_test_support.h"

namespace olm::ui::win32 {
namespace {

// Three components inside one outer RESOURCE. The form leaves out UPDATER, so INI gets row 0 and
// CLIENT row 1; the tests below rely on these row numbers. INI is optional and CLIENT required.
constexpr char kResources[] =
    "<RESOURCELIST><RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
    "<ITEM><FILE PATH=\"updater.exe\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
    "<ITEM><FILE PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
    "<ITEM><FILE PATH=\"*.exe\"/></ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

// The program's side of the form, recorded.
class TFakeActions : public IUpdateFormActions {
 public:
  TUpdateChoice LoadChoice() override { return Choice; }
  void StoreChoice(const TUpdateChoice& choice) override { Stored = choice; }
  std::string ResourceList() override { return Resources; }
  bool NamesUpdateServer() override { return false; }
  bool ServerActive() override { return Active; }
  void OpenServerAndLoadParams() override {
    // Counted before the possible throw, so a failed attempt counts as well, while Active becomes
    // true only after a successful one.
    ++Opens;
    if (FailOpen) throw ENError("Сервер недоступен", -1);
    Active = true;
  }
  void RunUpdateController(bool showMessage) override {
    Runs.push_back(showMessage);
    // The cursor state has to be noted during the run, because it is back to normal by the time
    // the test can look.
    BusyDuringRun = BusyCursorShown();
  }

  TUpdateChoice Choice{1, "\\\\olmserver\\ClientUpdater", "D:\\Olm;\\\\backup\\Olm"};
  std::string Resources = kResources;
  // A Kind of -1 shows that StoreChoice has not been called.
  TUpdateChoice Stored{-1, {}, {}};
  bool Active = false;
  bool FailOpen = false;
  int Opens = 0;
  std::vector<bool> Runs;
  bool BusyDuringRun = false;
};

class UpdateFormTest : public test::TWin32Test {
 protected:
  // Every test gets a new fixture and so a fresh record. Changes to Choice or Resources must come
  // before the form is built, since it reads them then.
  TFakeActions Actions;
};

bool Enabled(const TMainForm& form, int id) {
  return IsWindowEnabled(GetDlgItem(form.Handle(), id)) != FALSE;
}

TEST_F(UpdateFormTest, ListsTheComponentsWithoutTheUpdaterAndChecksTheRequiredOnes) {
  TMainForm form(Actions);
  ASSERT_EQ(form.ComponentCount(), 2);
  EXPECT_EQ(form.ComponentCaption(0), "Конфигурация подключения");
  EXPECT_FALSE(form.ComponentChecked(0));
  EXPECT_EQ(form.ComponentCaption(1), "Клиентское приложение");
  EXPECT_TRUE(form.ComponentChecked(1));
  EXPECT_TRUE(form.ComponentRequired(1));
  EXPECT_EQ(form.CountChecked(), 1);
  EXPECT_EQ(test::ControlText(GetDlgItem(form.Handle(), TMainForm::kPathId)),
            "\\\\olmserver\\ClientUpdater");
  EXPECT_TRUE(Enabled(form, TMainForm::kOkId));
  // With kind 1 the additional paths do not apply, so both the field and its label are greyed,
  // though the choice does hold paths.
  EXPECT_FALSE(Enabled(form, TMainForm::kExPathesId));
  EXPECT_FALSE(Enabled(form, TMainForm::kExPathesLabelId));
}

TEST_F(UpdateFormTest, ARequiredComponentCannotBeUncheckedAndAnOptionalOneCountsOnce) {
  TMainForm form(Actions);
  HWND list = GetDlgItem(form.Handle(), TMainForm::kListId);
  // The box is changed in the list control itself, behind the form's back; the form has to notice
  // this and keep the required row checked.
  ListView_SetCheckState(list, 1, FALSE);
  EXPECT_TRUE(form.ComponentChecked(1));
  ListView_SetCheckState(list, 0, TRUE);
  EXPECT_EQ(form.CountChecked(), 2);
  // Clearing and setting the same row again must leave the count at 2, one required and one
  // optional. A count that only went up would reach 3.
  ListView_SetCheckState(list, 0, FALSE);
  ListView_SetCheckState(list, 0, TRUE);
  EXPECT_EQ(form.CountChecked(), 2);
}

TEST_F(UpdateFormTest, WithoutARecommendationNoKindIsCheckedAndOkWaitsForOne) {
  // Kind 3 matches none of the form's choices, so none is preselected.
  Actions.Choice.Kind = 3;
  TMainForm form(Actions);
  EXPECT_FALSE(Enabled(form, TMainForm::kOkId));
  // The click is posted and takes effect only when the loop runs, hence the wait before the check.
  test::ClickButton(GetDlgItem(form.Handle(), TMainForm::kServerId));
  test::WaitFor([&] { return Enabled(form, TMainForm::kOkId); });
  EXPECT_TRUE(Enabled(form, TMainForm::kOkId));
}

TEST_F(UpdateFormTest, AnEmptyPathDisablesOkAndTypingOneEnablesIt) {
  Actions.Choice.Path.clear();
  TMainForm form(Actions);
  EXPECT_FALSE(Enabled(form, TMainForm::kOkId));
  // Setting the text makes the edit control notify its parent within this call, so OK can be
  // checked at once without running the loop.
  SetWindowTextW(GetDlgItem(form.Handle(), TMainForm::kPathId), L"\\\\srv\\share");
  EXPECT_TRUE(Enabled(form, TMainForm::kOkId));
}

TEST_F(UpdateFormTest, EnterStoresTheChoiceRunsTheUpdateWithTheBusyCursorAndCloses) {
  Actions.Choice.Kind = 2;
  test::WhenShown("Обновление клиентской части", [](HWND window) {
    test::SaveScreenshot(window, "update_form");
    test::PressKey(window, VK_RETURN);
  });
  // Returns after the form has closed, so everything recorded in Actions can be checked below. The
  // server was not active, hence exactly one opening.
  EXPECT_EQ(RunUpdateForm(Actions, test::Win32Runtime().UI()), 0);
  EXPECT_EQ(Actions.Opens, 1);
  EXPECT_EQ(Actions.Runs, std::vector<bool>{true});
  EXPECT_TRUE(Actions.BusyDuringRun);
  EXPECT_FALSE(BusyCursorShown());
  EXPECT_EQ(Actions.Stored.Kind, 2);
  EXPECT_EQ(Actions.Stored.ExPathes, "D:\\Olm;\\\\backup\\Olm");
}

TEST_F(UpdateFormTest, AFailedConnectionShowsTheMessageAndTheFormStays) {
  Actions.Choice.Kind = 2;
  Actions.FailOpen = true;
  TMainForm form(Actions);
  ShowWindow(form.Handle(), SW_SHOW);
  std::string text;
  test::WhenMessageBoxShown([&](HWND box) {
    text = test::ControlText(GetDlgItem(box, 0xFFFF));
    test::SaveScreenshot(box, "update_form_connection_failed");
    test::PressKey(box, VK_RETURN);
  });
  // The message box opens inside this call and holds it until the watcher presses Enter. The form
  // must then be usable for another try: still open, OK enabled, no update run.
  form.OkActionExecute();
  EXPECT_FALSE(form.Closed());
  EXPECT_TRUE(Actions.Runs.empty());
  EXPECT_TRUE(Enabled(form, TMainForm::kOkId));
  EXPECT_EQ(text, "Не удалось подключиться к серверу приложения. \r\n\r\nСервер недоступен");
}

TEST_F(UpdateFormTest, EscapeClosesTheForm) {
  test::WhenShown("Обновление клиентской части",
                  [](HWND window) { test::PressKey(window, VK_ESCAPE); });
  EXPECT_EQ(RunUpdateForm(Actions, test::Win32Runtime().UI()), 0);
  // The return value is 0 after Enter as well; only the empty list of runs shows that Escape
  // started nothing.
  EXPECT_TRUE(Actions.Runs.empty());
}

TEST_F(UpdateFormTest, AMalformedResourceListRaises) {
  // The root element is never closed. The list is parsed in the constructor, so the error comes
  // from there and no form is left behind.
  Actions.Resources = "<RESOURCELIST>";
  EXPECT_ANY_THROW(TMainForm form(Actions));
}

}  // namespace
}  // namespace olm::ui::win32
