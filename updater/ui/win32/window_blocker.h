#pragma once
// Blocking of the program's windows while a status window is in its blocking state
// (setModal) and the caller goes on running its own code, without a nested loop.
// Each blocked window gets a subclass procedure in front of its own: a click meant
// to activate it is swallowed while the program has an active form, whose caption
// flashes 4 times at 75 ms while the system beeps; a hit test of its frame answers
// "client area", so it cannot be moved, sized or closed with the mouse; every
// other message passes on, so it keeps painting. Blocks nest: a window is free
// again only when every block on it has been released.
//
// Threads: main thread only (the thread that owns the windows).

#include <map>
#include <vector>

#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

class TWindowBlocker {
 public:
  static TWindowBlocker& Instance();

  // Blocks `window` once more.
  void Block(HWND window);
  // Releases one block on `window`; nothing for a window that is not blocked.
  void Release(HWND window);
  int BlockCount(HWND window) const;

  // The forms in the blocking state, innermost last; the innermost stands in for
  // the active window when none is active (or the active one is blocked).
  void EnterModal(HWND form);
  void LeaveModal(HWND form);
  int ModalLevel() const { return static_cast<int>(FModalForms.size()); }

  // How often a click on a blocked window was refused (beep and flash).
  int Refusals() const { return FRefusals; }

  static constexpr int kFlashCount = 4;
  static constexpr int kFlashIntervalMs = 75;

 private:
  TWindowBlocker() = default;
  static LRESULT CALLBACK BlockingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR data);
  HWND ActiveForm() const;
  void Refuse(HWND activeForm);

  std::map<HWND, int> FBlocked;  // window -> block count
  std::vector<HWND> FModalForms;
  int FRefusals = 0;
};

}  // namespace olm::ui::win32
