#include "updater/ui/win32/message_box.h"

#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

// The hook of the box being opened on this thread (boxes do not nest while one
// is being created).
HHOOK& CaptionHook() {
  static HHOOK hook = nullptr;
  return hook;
}

// Renames the buttons when the box is activated for the first time, then unhooks.
LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = CaptionHook();
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDOK, L"OK");
    SetDlgItemTextW(box, IDCANCEL, Wide("Отмена").c_str());
    SetDlgItemTextW(box, IDYES, Wide("Да").c_str());
    SetDlgItemTextW(box, IDNO, Wide("Нет").c_str());
    UnhookWindowsHookEx(hook);
    CaptionHook() = nullptr;
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(HWND owner, const std::string& caption, const std::string& text, UINT flags) {
  if (!owner) flags |= MB_TASKMODAL;
  CaptionHook() = SetWindowsHookExW(WH_CBT, &RenameButtons, nullptr, GetCurrentThreadId());
  const int answer =
      MessageBoxW(owner, DisplayText(text).c_str(), Wide(caption).c_str(), flags | MB_SETFOREGROUND);
  if (CaptionHook()) {  // the box never came up
    UnhookWindowsHookEx(CaptionHook());
    CaptionHook() = nullptr;
  }
  return answer;
}

}  // namespace olm::ui::win32
