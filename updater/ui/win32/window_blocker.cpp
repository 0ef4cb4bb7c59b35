/*
 * Holds blocked windows back with one subclass procedure each and counts their blocks in FBlocked.
 * Each Block needs its own Release, and the procedure goes with the last one. EnterModal and
 * LeaveModal keep a separate list, from which ActiveForm can pick the form to flash when a click
 * is refused.
 */
#include "updater/ui/win32/window_blocker.h"

#include <algorithm>

namespace olm::ui::win32 {

namespace {

constexpr UINT_PTR kSubclassId = 0x4F4C4D;  // ours among a window's subclasses

}  // namespace

TWindowBlocker& TWindowBlocker::Instance() {
  static TWindowBlocker blocker;
  return blocker;
}

void TWindowBlocker::Block(HWND window) {
  // A new window starts at 0 and only the first block installs the procedure: after two Blocks and
  // one Release the count is 1 and it stays in place.
  int& count = FBlocked[window];
  if (count++ == 0) SetWindowSubclass(window, &BlockingProc, kSubclassId, 0);
}

void TWindowBlocker::Release(HWND window) {
  const auto it = FBlocked.find(window);
  if (it == FBlocked.end()) return;
  if (--it->second == 0) {
    RemoveWindowSubclass(window, &BlockingProc, kSubclassId);
    FBlocked.erase(it);
  }
}

int TWindowBlocker::BlockCount(HWND window) const {
  const auto it = FBlocked.find(window);
  return it == FBlocked.end() ? 0 : it->second;
}

void TWindowBlocker::EnterModal(HWND form) { FModalForms.push_back(form); }

void TWindowBlocker::LeaveModal(HWND form) {
  // Handles of destroyed windows are dropped too, so a form that never left does not keep counting
  // in ModalLevel.
  std::erase_if(FModalForms, [form](HWND f) { return f == form || !IsWindow(f); });
}

HWND TWindowBlocker::ActiveForm() const {
  HWND active = GetActiveWindow();
  if (active && !FBlocked.count(active)) return active;
  for (auto it = FModalForms.rbegin(); it != FModalForms.rend(); ++it)
    if (IsWindow(*it) && IsWindowVisible(*it)) return *it;
  return nullptr;
}

void TWindowBlocker::Refuse(HWND activeForm) {
  ++FRefusals;
  MessageBeep(0xFFFFFFFF);  // the default system beep
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = activeForm;
  flash.dwFlags = FLASHW_CAPTION;
  flash.uCount = kFlashCount;
  flash.dwTimeout = kFlashIntervalMs;
  FlashWindowEx(&flash);
}

LRESULT CALLBACK TWindowBlocker::BlockingProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam, UINT_PTR, DWORD_PTR) {
  TWindowBlocker& blocker = Instance();
  switch (message) {
    case WM_MOUSEACTIVATE:
      // With no form to point the user to, the click takes its normal course.
      if (HWND active = blocker.ActiveForm()) {
        blocker.Refuse(active);
        return MA_NOACTIVATEANDEAT;
      }
      break;
    case WM_NCHITTEST:
      // The window answers as it would, but the frame never reaches the mouse.
      DefSubclassProc(window, message, wParam, lParam);
      return HTCLIENT;
    case WM_NCDESTROY:
      // The system can reuse a handle value; a count left behind would make Block skip the
      // subclass for the new window.
      blocker.FBlocked.erase(window);
      RemoveWindowSubclass(window, &BlockingProc, kSubclassId);
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace olm::ui::win32
