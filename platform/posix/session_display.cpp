/*
 * Tells whether the session lacks a display and whether a stream is a terminal.
 */
#include "platform/session_display.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace olm::platform {

// Other OLM_UI values change nothing; an empty display variable counts as unset.
bool IsHeadlessSession() {
  const char* mode = std::getenv("OLM_UI");
  if (mode && std::string_view(mode) == "headless") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

}  // namespace olm::platform
