#pragma once
// What a program needs for real windows: the application object, the main loop
// over Qt's loop and the Qt user-interface port, installed for the process while
// the object lives (AppMessageBox then shows a Qt message box).
//
//   int main(int argc, char** argv) {
//     olm::ui::TQtRuntime qt(argc, argv);   // once, on the main thread
//     ... olm::platform::MainLoop().Run() ...
//   }
//
// Threads: main thread only. Lifetime: create once, before any window; destroying
// it puts the default loop and the non-interactive port back.

#include <memory>

#include "updater/ui/qt/qt_main_loop.h"
#include "updater/ui/qt/qt_user_interface.h"

class QApplication;

namespace olm::ui {

class TQtRuntime {
 public:
  // Uses the QApplication that exists already (tests), else creates one over
  // `argc`/`argv`, which must outlive this object.
  TQtRuntime(int& argc, char** argv);
  ~TQtRuntime();
  TQtRuntime(const TQtRuntime&) = delete;
  TQtRuntime& operator=(const TQtRuntime&) = delete;

  TQtUserInterface& UI() { return FUI; }
  TQtMainLoop& Loop() { return *FLoop; }

 private:
  std::unique_ptr<QApplication> FApp;  // null when the application existed before
  std::unique_ptr<TQtMainLoop> FLoop;
  TQtUserInterface FUI;
};

}  // namespace olm::ui
