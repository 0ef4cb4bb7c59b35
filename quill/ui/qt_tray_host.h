#pragma once
// The service under Qt: a Qt application (no window but the PIN window of
// protected keys), the main loop over Qt's event loop, and the notification-area
// icon whose hint names the service and version.

#include "quill/service/quill_options.h"

namespace olm {

// Runs the service with a notification-area icon (when the desktop has a tray).
// Main thread; needs a display.
int RunWithTray(const TQuillOptions& options, int& argc, char** argv);

}  // namespace olm
