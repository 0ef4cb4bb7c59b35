/*
 * Opens the Qt progress window through the user interface port and checks its placement, window
 * flags, status text and the way its position advances.
 */
#include "updater/ui/qt/prog_form.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "tests/updater/ui/qt/qt_test_support.h"

namespace olm::ui {
namespace {

using ProgressWindow = test::TQtTest;

TEST_F(ProgressWindow, ShowsOnTopCentredAndAdvancesOneStepPerStatus) {
  auto window = UI().ShowProgress("Обновление клиентской части", "Ожидание завершения клиента");
  // The port returns only the interface, so the cast is needed to reach the label and the bar.
  auto* form = dynamic_cast<TProgForm*>(window.get());
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowSystemMenuHint);
  const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
  // Allows two pixels in total for rounding when the window is centred.
  EXPECT_LE((form->geometry().center() - centre).manhattanLength(), 2);
  EXPECT_EQ(form->StatusLabel()->text().toStdString(), "Ожидание завершения клиента");
  EXPECT_EQ(window->Max(), 100);

  // With a maximum of 3, the three statuses that follow fill the bar exactly, and the bar must
  // agree with Position().
  window->SetMax(3);
  for (const char* step : {"Копирование a.dll", "Копирование b.dll", "Фиксация изменений"})
    window->SetStatus(step);
  EXPECT_EQ(window->Position(), 3);
  EXPECT_EQ(form->ProgressBar()->value(), 3);
  EXPECT_EQ(form->StatusLabel()->text().toStdString(), "Фиксация изменений");
  window->SetStatus("Запуск клиента");  // never beyond the maximum
  EXPECT_EQ(window->Position(), 3);
  test::SaveScreenshot(form, "prog_form");
}

}  // namespace
}  // namespace olm::ui
