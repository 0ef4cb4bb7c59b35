/*
 * Wraps a Win32 dialog without a template resource in a C++ object, and adds fonts, screen
 * measures, a nested busy cursor and a modal wait. CreateFrame has to run first: it makes the
 * window, ties it to the object and enters the object in a list of live dialogs. Window messages
 * go through DialogProc to Dispatch, which asks OnMessage before its own handling; PreTranslate
 * offers keys to OnKey before they are dispatched. RunModal blocks the thread's other windows and
 * waits until FModalResult is set. The list and the cursor depth are plain statics without locks,
 * so everything belongs to one thread.
 */
#include "updater/ui/win32/win32_dialog.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/main_loop.h"
#include "updater/ui/win32/win32_main_loop.h"
#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

// Posted by Dispatch to its own window. OnMessage sees it first, so a derived class that answers
// this number would suppress OnFirstShow.
constexpr UINT kFirstShownMessage = WM_APP + 2;

// The dialogs that exist, for the main loop's keyboard handling. Main thread only.
std::vector<TWin32Dialog*>& LiveDialogs() {
  static std::vector<TWin32Dialog*> dialogs;
  return dialogs;
}

// A dialog template without controls: style and an empty menu, class and title.
// The size comes later, in pixels.
std::vector<WORD> EmptyTemplate(DWORD style, DWORD exStyle) {
  // DLGTEMPLATE takes 18 bytes, or 9 words. The 3 zero words behind it stand for no menu, the
  // standard dialog class and an empty title; the zero fill also sets the control count to 0.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  header->style = style;
  header->dwExtendedStyle = exStyle;
  return words;
}

BOOL CALLBACK CollectEnabled(HWND window, LPARAM list) {
  // Windows that are already disabled are left out, so a nested RunModal does not re-enable what
  // an outer one has blocked.
  if (IsWindowVisible(window) && IsWindowEnabled(window))
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

}  // namespace

LOGFONTW TFont::IconTitle() {
  LOGFONTW font{};
  if (!SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0)) return Message();
  return font;
}

LOGFONTW TFont::Message() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    return Face(L"Tahoma", 13);
  return metrics.lfMessageFont;
}

LOGFONTW TFont::Face(const wchar_t* face, int pixelHeight) {
  LOGFONTW font{};
  // A negative height asks for the character height without internal leading; a positive one would
  // mean the whole cell.
  font.lfHeight = -pixelHeight;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  // Cuts the name to 31 characters plus the terminator, the size of lfFaceName.
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  return font;
}

RECT WorkArea() {
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) area = ScreenRect();
  return area;
}

RECT ScreenRect() {
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

SIZE MeasureText(HFONT font, const std::wstring& text, int wrapWidth) {
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  // Without a wrap width the box is made practically endless, so only line breaks in the text
  // start a new line. With one, a single word wider than wrapWidth still widens the result.
  RECT box{0, 0, wrapWidth > 0 ? wrapWidth : 0x3FFFFFFF, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS;
  if (wrapWidth > 0) flags |= DT_WORDBREAK;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, flags);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

namespace {
int& BusyDepth() {
  static int depth = 0;
  return depth;
}
}  // namespace

void SetBusyCursor(bool busy) {
  // Calls nest: after two with true and one with false the depth is 1 and the wait cursor stays.
  BusyDepth() += busy ? 1 : -1;
  // A surplus false must not leave a negative depth, or the next true would show no wait cursor.
  if (BusyDepth() < 0) BusyDepth() = 0;
  // The cursor changes at once, not only at the next mouse move.
  POINT point{};
  GetCursorPos(&point);
  SetCursor(LoadCursorW(nullptr, BusyCursorShown() ? IDC_WAIT : IDC_ARROW));
  SetCursorPos(point.x, point.y);
}

bool BusyCursorShown() { return BusyDepth() > 0; }

bool IsCtrlKey(const MSG& message, WPARAM key) {
  // The high bit of GetKeyState means the key is down. Alt is excluded also because AltGr is
  // reported as Ctrl plus Alt on many layouts.
  return message.message == WM_KEYDOWN && message.wParam == key &&
         (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000) &&
         !(GetKeyState(VK_SHIFT) & 0x8000);
}

TWin32Dialog::~TWin32Dialog() {
  // DestroyWindow still sends messages to DialogProc. With the object off the list and the slot
  // cleared, FromHandle finds nothing and no virtual method runs on a half-destroyed object.
  std::erase(LiveDialogs(), this);
  if (FHandle) {
    SetWindowLongPtrW(FHandle, DWLP_USER, 0);
    DestroyWindow(FHandle);
  }
}

void TWin32Dialog::CreateFrame(const TFrame& frame, const LOGFONTW& font) {
  // Created before the window and its controls, which only borrow the font handle.
  FFont = std::make_unique<TFont>(font);
  // WS_VISIBLE is removed so that the window does not appear before it has its size and controls.
  std::vector<WORD> words = EmptyTemplate(frame.Style & ~WS_VISIBLE, frame.ExStyle);
  // `this` travels as the parameter of WM_INITDIALOG, where DialogProc stores it in the window.
  FHandle = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                       reinterpret_cast<const DLGTEMPLATE*>(words.data()), nullptr,
                                       &DialogProc, reinterpret_cast<LPARAM>(this));
  // Until this line FromHandle does not know the object, so messages sent during creation get the
  // default handling.
  LiveDialogs().push_back(this);
  SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  SetWindowTextW(FHandle, Wide(frame.Title).c_str());
  SetClientSize(frame.ClientWidth, frame.ClientHeight);
}

HWND TWin32Dialog::AddControl(const wchar_t* className, std::string_view text, DWORD style, int x,
                              int y, int width, int height, int id, DWORD exStyle, HWND parent) {
  // The menu argument carries the id of a child window. WS_VISIBLE has to come from the caller. A
  // control given another `parent` sends its notifications to that window, not to this dialog.
  HWND control = CreateWindowExW(exStyle, className, DisplayText(text).c_str(), WS_CHILD | style, x,
                                 y, width, height, parent ? parent : FHandle,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
  return control;
}

SIZE TWin32Dialog::ClientSize() const {
  RECT client{};
  GetClientRect(FHandle, &client);
  return SIZE{client.right, client.bottom};
}

void TWin32Dialog::SetClientSize(int width, int height) {
  // The rectangle grows outward by the border and caption, so left and top turn negative; the
  // differences below give the outer size.
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(FHandle, GWL_EXSTYLE)));
  SetWindowPos(FHandle, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32Dialog::CentreOnScreen() {
  RECT window{};
  GetWindowRect(FHandle, &window);
  const RECT area = WorkArea();
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  // In a work area 1920 wide a window of 520 starts (1920 - 520) / 2 = 700 from its left edge.
  // Adding area.left and area.top allows for a taskbar on those sides.
  SetWindowPos(FHandle, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TWin32Dialog::RunModal() {
  // 0 means "no result yet" to WaitForResult, so a modal showing cannot be ended with 0.
  FModalResult = 0;
  FInModalLoop = true;
  std::vector<HWND> disabled;
  EnumThreadWindows(GetCurrentThreadId(), &CollectEnabled, reinterpret_cast<LPARAM>(&disabled));
  // The dialog itself may already be visible and enabled, and would otherwise be blocked along
  // with the rest.
  std::erase(disabled, FHandle);
  for (HWND window : disabled) EnableWindow(window, FALSE);
  ShowWindow(FHandle, SW_SHOW);
  SetForegroundWindow(FHandle);
  // WM_NEXTDLGCTL moves the focus and also keeps the default button marking right, which SetFocus
  // would not do.
  if (HWND focus = InitialFocus())
    SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
  WaitForResult();
  // The others first, so that the activation goes back to one of them.
  for (HWND window : disabled)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  // The window is hidden, not destroyed, so the dialog can be shown again.
  ShowWindow(FHandle, SW_HIDE);
  FInModalLoop = false;
  // Still 0 if the window was destroyed before a result was set.
  return FModalResult;
}

void TWin32Dialog::WaitForResult() {
  auto* loop = dynamic_cast<TWin32MainLoop*>(&platform::MainLoop());
  while (FModalResult == 0 && IsWindow(FHandle)) {
    if (loop) {
      // The time limit lets the loop condition be checked again even when no event arrives.
      loop->WaitEvents(std::chrono::milliseconds(1000));
      continue;
    }
    // Another loop is installed: serve the windows here, and its work beside them.
    MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    // The result is tested before each message, so once it is set the remaining messages stay in
    // the queue for the outer loop.
    while (FModalResult == 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      TWin32MainLoop::DispatchOne(message);
    // The wait above lasts at most 50 ms, so the other loop's work gets its turn even without
    // window messages.
    platform::MainLoop().ProcessEvents();
  }
}

bool TWin32Dialog::PreTranslate(MSG& message) {
  // Messages posted to the thread have no window and belong to no dialog.
  if (!message.hwnd) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  TWin32Dialog* dialog = FromHandle(root);
  if (!dialog) return false;
  if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) {
    bool taken = false;
    try {
      taken = dialog->OnKey(message);
    } catch (...) {
      platform::HandleLoopError(std::current_exception());
      // A key whose handler threw counts as used, so IsDialogMessageW does not act on it as well.
      taken = true;
    }
    if (taken) return true;
  }
  // Handles Tab, the arrow keys, Enter and Escape, and dispatches the message itself; true tells
  // the caller not to dispatch it again.
  return IsDialogMessageW(root, &message) != FALSE;
}

TWin32Dialog* TWin32Dialog::FromHandle(HWND window) {
  if (!window) return nullptr;
  auto* dialog = reinterpret_cast<TWin32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  const std::vector<TWin32Dialog*>& live = LiveDialogs();
  // Another dialog of the process may keep something else in this slot, so the value is only
  // compared with the live objects and not dereferenced.
  if (!dialog || std::find(live.begin(), live.end(), dialog) == live.end()) return nullptr;
  return dialog;
}

INT_PTR CALLBACK TWin32Dialog::DialogProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<TWin32Dialog*>(lParam);
    dialog->FHandle = window;
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    return FALSE;  // the focus is set when the window is shown
  }
  TWin32Dialog* dialog = FromHandle(window);
  if (!dialog) return FALSE;
  try {
    return dialog->Dispatch(message, wParam, lParam);
  } catch (...) {
    // The edge between the system's dispatcher and our code.
    platform::HandleLoopError(std::current_exception());
    return TRUE;
  }
}

INT_PTR TWin32Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The derived class comes first and can replace any of the handling below.
  if (OnMessage(message, wParam, lParam, result)) {
    // The colour messages answer with their brush directly; the others through
    // the dialog's result slot.
    if ((message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC))
      return static_cast<INT_PTR>(result);
    // A dialog procedure returns only "handled"; the real answer goes into this slot. TMainForm's
    // refusal of a list change reaches the list view this way.
    SetWindowLongPtrW(FHandle, DWLP_MSGRESULT, result);
    return TRUE;
  }
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_CLOSE:
      OnClose();
      return TRUE;
    case WM_SETCURSOR:
      if (!BusyCursorShown()) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      // TRUE stops further cursor handling, so the control under the pointer does not put its own
      // cursor back.
      SetWindowLongPtrW(FHandle, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_SHOWWINDOW:
      if (wParam && !FShown) {
        FShown = true;
        // Posted, not called, so OnFirstShow runs from the message loop after the ShowWindow call
        // has finished. FShown is not reset, so a later showing does not repeat it.
        PostMessageW(FHandle, kFirstShownMessage, 0, 0);
      }
      return FALSE;
    case kFirstShownMessage:
      OnFirstShow();
      return TRUE;
    default:
      return FALSE;
  }
}

bool TWin32Dialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

void TWin32Dialog::OnCommand(int id, int, HWND) {
  // IsDialogMessageW turns Escape into IDCANCEL, so the key and a Cancel button meet here. An
  // override has to pass unknown ids on to keep this.
  if (id == IDCANCEL) OnClose();
}

bool TWin32Dialog::OnKey(const MSG&) { return false; }

void TWin32Dialog::OnClose() {
  // Outside RunModal a close request does nothing: Dispatch reports WM_CLOSE as handled, so the
  // window stays.
  if (FInModalLoop) EndModal(IDCANCEL);
}

}  // namespace olm::ui::win32
