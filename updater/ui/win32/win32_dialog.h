#pragma once
// The base of this folder's windows: a dialog box made from a template in memory
// (no resource compiler), its controls added in code with exact pixel geometry,
// the system's dialog keyboard handling (Tab, Enter for the default button, Escape
// for IDCANCEL) with shortcuts of the window's own before it, and a modal showing
// that keeps the main loop running.
//
// Threads: main thread only (the thread that runs the main loop). Lifetime: the
// window is destroyed with the object; nothing escapes a window procedure (errors
// go to the main loop's error handler).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

// A GDI font, deleted with the object.
class TFont {
 public:
  TFont() = default;
  explicit TFont(const LOGFONTW& font) : FHandle(CreateFontIndirectW(&font)) {}
  ~TFont() {
    if (FHandle) DeleteObject(FHandle);
  }
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  HFONT Handle() const { return FHandle; }

  // The system's icon-title font (the message windows' font).
  static LOGFONTW IconTitle();
  // The system's message font (what standard dialogs use).
  static LOGFONTW Message();
  // A face at a height in pixels.
  static LOGFONTW Face(const wchar_t* face, int pixelHeight);

 private:
  HFONT FHandle = nullptr;
};

// Where the window stands: the primary monitor's work area, and all of it.
RECT WorkArea();
RECT ScreenRect();

// The size of `text` in `font` on the screen; wrapped at `wrapWidth` when > 0.
SIZE MeasureText(HFONT font, const std::wstring& text, int wrapWidth = 0);

class TWin32Dialog {
 public:
  virtual ~TWin32Dialog();
  TWin32Dialog(const TWin32Dialog&) = delete;
  TWin32Dialog& operator=(const TWin32Dialog&) = delete;

  HWND Handle() const { return FHandle; }

  // Shows the window modally: the thread's other windows are disabled until a
  // result is set with EndModal; the main loop keeps running meanwhile. Returns
  // the result.
  int RunModal();
  bool InModalLoop() const { return FInModalLoop; }
  int ModalResult() const { return FModalResult; }
  // Ends a modal showing with `result` (> 0), as a button does.
  void EndModal(int result) { FModalResult = result; }

  // The client size and the window's position on the screen.
  SIZE ClientSize() const;
  void SetClientSize(int width, int height);
  void CentreOnScreen();

  // For the main loop: a key message for one of our dialog windows goes through
  // its shortcuts and the dialog keyboard handling; true when that handled it.
  static bool PreTranslate(MSG& message);

 protected:
  TWin32Dialog() = default;

  struct TFrame {
    std::string Title;
    int ClientWidth = 0;
    int ClientHeight = 0;
    DWORD Style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    DWORD ExStyle = 0;
  };
  // Makes the window (hidden) with `frame` and `font` for every control added
  // later; the font lives as long as the window.
  void CreateFrame(const TFrame& frame, const LOGFONTW& font);

  // A child control at client coordinates; its font is the window's.
  HWND AddControl(const wchar_t* className, std::string_view text, DWORD style, int x, int y,
                  int width, int height, int id, DWORD exStyle = 0, HWND parent = nullptr);
  HWND Control(int id) const { return GetDlgItem(FHandle, id); }
  HFONT Font() const { return FFont ? FFont->Handle() : nullptr; }

  // A message of the window; true with `result` set when handled.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // WM_COMMAND of a control (Enter arrives as the default button's id, Escape as
  // IDCANCEL).
  virtual void OnCommand(int id, int code, HWND control);
  // A key meant for the window or one of its controls, before the dialog keyboard
  // handling; true when the window took it (a shortcut).
  virtual bool OnKey(const MSG& message);
  // Escape, the close button, Alt+F4. The default ends a modal showing with 2.
  virtual void OnClose();
  // The window became visible for the first time.
  virtual void OnFirstShow() {}
  // The control that has the focus when the window is shown modally.
  virtual HWND InitialFocus() const { return nullptr; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  static TWin32Dialog* FromHandle(HWND window);
  void WaitForResult();

  std::unique_ptr<TFont> FFont;  // outlives the window: declared before it
  HWND FHandle = nullptr;
  int FModalResult = 0;
  bool FInModalLoop = false;
  bool FShown = false;
};

// The busy (hourglass) cursor over every window of ours while the depth is above
// 0; calls nest.
void SetBusyCursor(bool busy);
bool BusyCursorShown();

// Whether the key of `message` is pressed with exactly Ctrl held.
bool IsCtrlKey(const MSG& message, WPARAM key);

}  // namespace olm::ui::win32
