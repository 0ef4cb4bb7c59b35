#pragma once
// What a program needs for real windows on Windows: the common controls, the main
// loop over the Win32 message loop and the Win32 user-interface port, installed
// for the process while the object lives (AppMessageBox then shows the system's
// message box).
//
//   int wmain(int argc, wchar_t** argv) {
//     olm::ui::win32::TWin32Runtime windows;   // once, on the main thread
//     ... olm::platform::MainLoop().Run() ...
//   }
//
// Threads: main thread only; that thread owns every window. Lifetime: create once,
// before any window; destroying it puts the default loop and the non-interactive
// port back.

#include <memory>

#include "updater/ui/desktop_windows.h"
#include "updater/ui/win32/win32_main_loop.h"
#include "updater/ui/win32/win32_user_interface.h"

namespace olm::ui::win32 {

class TWin32Runtime {
 public:
  TWin32Runtime();
  ~TWin32Runtime();
  TWin32Runtime(const TWin32Runtime&) = delete;
  TWin32Runtime& operator=(const TWin32Runtime&) = delete;

  TWin32UserInterface& UI() { return FUI; }
  TWin32MainLoop& Loop() { return *FLoop; }

 private:
  std::unique_ptr<TWin32MainLoop> FLoop;
  TWin32UserInterface FUI;
};

// The windows of a desktop session (updater/ui/desktop_windows.h) over Win32: the
// program makes them when a window station is there. The caller owns the result.
std::unique_ptr<IDesktopWindows> OpenDesktopWindows();

}  // namespace olm::ui::win32
