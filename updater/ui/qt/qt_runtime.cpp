#include "updater/ui/qt/qt_runtime.h"

#include <QApplication>

#include "updater/ui/qt/clipboard.h"

namespace olm::ui {

TQtRuntime::TQtRuntime(int& argc, char** argv) {
  if (!QApplication::instance()) FApp = std::make_unique<QApplication>(argc, argv);
  // The program's own windows decide when it ends, not the last window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  TNClipboard::Install();
  FLoop = std::make_unique<TQtMainLoop>();
  platform::InstallMainLoop(FLoop.get());
  InstallUI(&FUI);
}

TQtRuntime::~TQtRuntime() {
  InstallUI(nullptr);
  platform::InstallMainLoop(nullptr);
}

}  // namespace olm::ui
