#pragma once
// The loading of the module of the Qt windows that is built into the program file
// (updater/ui/desktop_windows.h).

#include <memory>

#include "updater/ui/desktop_windows.h"

namespace olm {

// Loads the module (once per process; it is never unloaded) and makes the windows
// over `argc` and `argv`, which must outlive them. Raises when the module cannot be
// loaded.
std::unique_ptr<ui::IDesktopWindows> OpenDesktopWindows(int& argc, char** argv);

}  // namespace olm
