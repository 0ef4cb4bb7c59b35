#pragma once
// Shared pieces of the Win32 window tests: the Win32 runtime (main loop and port)
// for the whole test program, finding our windows and their controls, pressing
// keys and buttons the way a user would (through the message queue), waiting for
// a window to come up (no fixed sleep), and screenshots.
//
// Threads: the test's main thread only (it owns the windows).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "updater/ui/win32/win32_runtime.h"

namespace olm::test {

// The process's Win32 runtime, created on first use.
ui::win32::TWin32Runtime& Win32Runtime();

// The visible top-level window of this thread captioned `title`; null when none.
HWND FindShownWindow(const std::string& title);

// Runs `action` with the window captioned `title` as soon as it is visible and
// painted, from a timer of the main loop (so also while a modal window waits).
// When none comes up within `timeoutMs`, the test fails and every window of the
// thread is asked to close, so that a modal wait ends.
void WhenShown(const std::string& title, std::function<void(HWND)> action, int timeoutMs = 10000);

// The same for the system's message box captioned with the application title (a
// window of its own class, told apart from our windows of the same caption).
void WhenMessageBoxShown(std::function<void(HWND)> action, int timeoutMs = 10000);

// Runs the main loop until `condition` holds or `timeoutMs` passes; returns it.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// A key pressed on the control that has the focus (else on `window`), with Ctrl
// held when `ctrl`: posted as the keyboard would, handled by the loop.
void PressKey(HWND window, unsigned key, bool ctrl = false);
// A button clicked as the mouse would (posted, so that a modal wait sees it).
void ClickButton(HWND button);

std::string ControlText(HWND control);
// The first child control of `window` whose text is `text`.
HWND FindControlByText(HWND window, const std::string& text);

// Saves a picture of `window` (its frame included) as <OLM_SCREENSHOT_DIR>/<name>.bmp.
void SaveScreenshot(HWND window, const std::string& name);

// Whether this process can make windows at all (a display, a window station).
bool WindowsCanBeShown();

// The updater's title as the application title for every test; skips the test
// when no window can be made.
class TWin32Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace olm::test
