// The entry of the module that carries the Qt windows (see updater/ui/desktop_windows.h).

#include "updater/ui/desktop_windows.h"
#include "updater/ui/qt/qt_runtime.h"
#include "updater/ui/qt/update_form.h"

namespace olm::ui {
namespace {

class TQtDesktopWindows final : public IDesktopWindows {
 public:
  TQtDesktopWindows(int& argc, char** argv) : FRuntime(argc, argv) {}
  int RunUpdateForm(IUpdateFormActions& actions) override { return ui::RunUpdateForm(actions, FRuntime.UI()); }

 private:
  TQtRuntime FRuntime;
};

}  // namespace
}  // namespace olm::ui

extern "C" __attribute__((visibility("default"))) olm::ui::IDesktopWindows* OlmOpenDesktopWindows(int* argc,
                                                                                                   char** argv) {
  return new olm::ui::TQtDesktopWindows(*argc, argv);
}
