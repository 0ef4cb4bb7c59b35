/*
 * Creates the loop, then publishes pointers to it and to the port; the destructor withdraws both
 * before the members behind them are destroyed. The desktop windows object owns such a runtime, so
 * the installation lasts as long as that object.
 */
#include "updater/ui/win32/win32_runtime.h"

#include "updater/ui/win32/update_form.h"

namespace olm::ui::win32 {

namespace {

class TWin32DesktopWindows final : public IDesktopWindows {
 public:
  int RunUpdateForm(IUpdateFormActions& actions) override {
    // The qualifier reaches the free function, which this method's name would otherwise hide.
    return win32::RunUpdateForm(actions, FRuntime.UI());
  }

 private:
  TWin32Runtime FRuntime;
};

}  // namespace

TWin32Runtime::TWin32Runtime() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES |
                   ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);
  FLoop = std::make_unique<TWin32MainLoop>();
  platform::InstallMainLoop(FLoop.get());
  InstallUI(&FUI);
}

TWin32Runtime::~TWin32Runtime() {
  InstallUI(nullptr);
  platform::InstallMainLoop(nullptr);
}

std::unique_ptr<IDesktopWindows> OpenDesktopWindows() {
  return std::make_unique<TWin32DesktopWindows>();
}

}  // namespace olm::ui::win32
