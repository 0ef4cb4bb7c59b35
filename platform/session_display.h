#pragma once
// What the user's session offers a program: a display for windows, a terminal
// for a live progress line.

#include <cstdio>

namespace olm::platform {

// True when windows cannot be shown: no X11 or Wayland display is named, or
// OLM_UI=headless asks for the non-interactive behaviour.
bool IsHeadlessSession();

// Whether `stream` is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace olm::platform
