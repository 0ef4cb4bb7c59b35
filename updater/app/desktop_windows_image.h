#pragma once
// The module of the Qt windows as built into the program file
// (updater/ui/desktop_windows.h), and its loading.

#include <memory>
#include <span>

#include "updater/ui/desktop_windows.h"

namespace olm {

// The bytes of the module's file.
std::span<const unsigned char> DesktopWindowsImage();

// Loads the module (once per process; it is never unloaded) and makes the windows
// over `argc` and `argv`, which must outlive them. Raises when the module cannot be
// loaded.
std::unique_ptr<ui::IDesktopWindows> OpenDesktopWindows(int& argc, char** argv);

}  // namespace olm
