// The progress window of the engines, shown through the port.

#include "updater/ui/win32/prog_form.h"

#include "tests/updater/ui/win32/win32_test_support.h"

namespace olm::ui::win32 {
namespace {

class ProgFormTest : public test::TWin32Test {};

TEST_F(ProgFormTest, ShowsTitleAndStatusOnTopWithoutTitleButtonsAndStepsTheBar) {
  // The returned object owns the shown window: the form stays up while the object lives, and the
  // reset at the end of the test takes it away. Nothing here is modal, so the test goes straight
  // on.
  auto window = test::Win32Runtime().UI().ShowProgress("Обновление файлов программы",
                                                       "Процесс обновления..");
  HWND form = test::FindShownWindow("Обновление файлов программы");
  ASSERT_NE(form, nullptr);
  const LONG_PTR style = GetWindowLongPtrW(form, GWL_STYLE);
  EXPECT_EQ(style & WS_SYSMENU, 0);
  EXPECT_NE(GetWindowLongPtrW(form, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  HWND status = GetDlgItem(form, TProgForm::kStatusLabelId);
  EXPECT_EQ(test::ControlText(status), "Процесс обновления..");

  // SetStatus does two things: it replaces the text and moves the bar one step. Two calls after
  // SetMax(4) therefore give position 2 of 4.
  window->SetMax(4);
  window->SetStatus("Копируется файл: Reports\\a.rpt");
  window->SetStatus("Удаляется файл: old.dll");
  EXPECT_EQ(window->Position(), 2);
  EXPECT_EQ(window->Max(), 4);
  // The control is asked directly too, so that the object's own count and what the user sees
  // cannot drift apart unnoticed.
  EXPECT_EQ(SendMessageW(GetDlgItem(form, TProgForm::kProgressBarId), PBM_GETPOS, 0, 0), 2);
  EXPECT_EQ(test::ControlText(status), "Удаляется файл: old.dll");
  test::SaveScreenshot(form, "progress_window");

  // The bar stops at its maximum.
  for (int i = 0; i < 5; ++i) window->SetStatus("Копируется файл: b.dll");
  // Two steps before and five more would make 7; the position is held at the maximum of 4.
  EXPECT_EQ(window->Position(), 4);
  window.reset();
  EXPECT_EQ(test::FindShownWindow("Обновление файлов программы"), nullptr);
}

TEST_F(ProgFormTest, EmptyTitleAndStatusKeepTheDesignTexts) {
  // Built directly and never shown: the texts can be read from the hidden window. An empty string
  // means that the form's built-in text stays, not that the text is cleared.
  TProgForm form("", "");
  EXPECT_EQ(test::ControlText(form.Handle()), TProgForm::kDesignCaption);
  EXPECT_EQ(test::ControlText(GetDlgItem(form.Handle(), TProgForm::kStatusLabelId)),
            TProgForm::kDesignStatus);
}

}  // namespace
}  // namespace olm::ui::win32
