#pragma once
// The windows of a desktop session behind a plain interface. Their Qt
// implementation is a module of its own, built into the program file and loaded only
// when there is a display: a run without one never maps Qt and the dozens of
// libraries it brings, and starts that much sooner.

#include "updater/ui/update_form_port.h"

namespace olm::ui {

// Made once, on the main thread, before any window: the application object, the main
// loop over its events and the windowed user-interface port, installed for the
// process while the object lives (destroying it puts the defaults back).
class IDesktopWindows {
 public:
  virtual ~IDesktopWindows() = default;
  // Shows the update form as the main window and runs the main loop until the form
  // closes; returns the loop's exit code. Raises what the form's creation raises.
  virtual int RunUpdateForm(IUpdateFormActions& actions) = 0;
};

// The module's one export, kDesktopWindowsEntry: makes the windows over `argc` and
// `argv`, which must outlive them; the caller owns the result.
using TOpenDesktopWindows = IDesktopWindows*(int* argc, char** argv);
inline constexpr char kDesktopWindowsEntry[] = "OlmOpenDesktopWindows";

}  // namespace olm::ui
