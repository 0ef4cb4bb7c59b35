#pragma once
// The progress window of the update engines: small, on top of other windows,
// centred, without title-bar buttons; an icon, one status line and a progress bar
// (0..100 until SetMax, step 1).
//
// Threads: main thread only. Lifetime: owned by whoever shows it (the engine); at
// most one exists at a time.

#include <QDialog>

#include "updater/ui/ui_port.h"

class QLabel;
class QProgressBar;

namespace olm::ui {

class TProgForm : public QDialog, public IProgressWindow {
  Q_OBJECT

 public:
  TProgForm(const std::string& title, const std::string& status);
  ~TProgForm() override;

  void SetMax(int max) override;
  // Advances the bar one step, shows `text`, repaints and lets pending events run.
  void SetStatus(const std::string& text) override;
  int Position() const override;
  int Max() const override;

  QLabel* StatusLabel() const { return FStatusLabel; }
  QProgressBar* ProgressBar() const { return FProgressBar; }

  static constexpr char kDesignCaption[] = "Подготовка к запуску ОЛМ2";
  static constexpr char kDesignStatus[] = "Очищение кешированных данных...";

 private:
  void CentreOnScreen();

  QLabel* FStatusLabel;
  QProgressBar* FProgressBar;
};

}  // namespace olm::ui
