#pragma once
// The progress window of the update engines: small, on top of other windows,
// centred, without title-bar buttons; an icon, one status line and a progress bar
// (0..100 until SetMax, step 1).
//
// Threads: main thread only. Lifetime: owned by whoever shows it (the engine); at
// most one exists at a time; it is shown from construction until destruction.

#include "updater/ui/ui_port.h"
#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

class TProgForm : public TWin32Dialog, public IProgressWindow {
 public:
  TProgForm(const std::string& title, const std::string& status);
  ~TProgForm() override;

  void SetMax(int max) override;
  // Advances the bar one step, shows `text`, repaints and lets pending messages run.
  void SetStatus(const std::string& text) override;
  int Position() const override { return FPosition; }
  int Max() const override { return FMax; }

  static constexpr int kStatusLabelId = 101;
  static constexpr int kProgressBarId = 102;
  static constexpr int kIconId = 103;
  static constexpr char kDesignCaption[] = "Подготовка к запуску ОЛМ2";
  static constexpr char kDesignStatus[] = "Очищение кешированных данных...";

 private:
  int FPosition = 0;
  int FMax = 100;
};

}  // namespace olm::ui::win32
