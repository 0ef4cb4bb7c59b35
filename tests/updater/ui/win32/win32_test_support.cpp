/*
 * Lets a test drive windows that block it: an action is registered first, and a thread timer looks
 * for the window by caption while the modal call runs its own message loop. Keys and clicks are
 * posted to the queue, so the window handles them after the action has returned. The pending
 * watchers sit in one list shared by registration, polling and TearDown, and each leaves it before
 * its action runs. All of this works on the windows of the calling thread and needs that thread to
 * dispatch messages. Screenshots are copied from the screen itself, so the window must be visible
 * and uncovered.
 */
#include "tests/updater/ui/win32/win32_test_support.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/app_identity.h"
#include "updater/ui/win32/win32_text.h"

#ifndef OLM_SCREENSHOT_DIR
#define OLM_SCREENSHOT_DIR "screenshots"
#endif

namespace olm::test {

using ui::win32::Utf8;
using ui::win32::Wide;

namespace {

// Carries the question into the window enumeration and the answer out of it, through the LPARAM;
// Found stays null when nothing matches.
struct TSearch {
  std::wstring Title;
  bool MessageBoxOnly = false;
  HWND Found = nullptr;
};

// The system's message box holds its text in a static control of id 0xFFFF.
bool IsMessageBox(HWND window) { return GetDlgItem(window, 0xFFFF) != nullptr; }

// Returning FALSE ends the enumeration, so the first match is kept. The caption must be equal in
// full, and the buffer has room for 255 characters and the terminator.
BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (search->Title == title && (!search->MessageBoxOnly || IsMessageBox(window))) {
    search->Found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CloseOne(HWND window, LPARAM) {
  // Posted and not sent, so a modal loop receives it in its normal course after the enumeration
  // has finished.
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// One pending WhenShown: polled by a thread timer until the window is there.
struct TWatcher {
  std::string Title;
  bool MessageBoxOnly = false;
  std::function<void(HWND)> Action;
  std::chrono::steady_clock::time_point Deadline;
  // The link between timer and watcher: a timer callback receives no data of ours, only this id.
  UINT_PTR Timer = 0;
};
// The list holds plain pointers and owns them: a watcher is deleted either by the poll that
// completes it or by TearDown.
std::vector<TWatcher*>& Watchers() {
  static std::vector<TWatcher*> watchers;
  return watchers;
}

void CALLBACK PollWatchers(HWND, UINT, UINT_PTR timer, DWORD) {
  for (TWatcher* watcher : Watchers()) {
    if (watcher->Timer != timer) continue;
    TSearch search{Wide(watcher->Title), watcher->MessageBoxOnly};
    EnumThreadWindows(GetCurrentThreadId(), &MatchTitle, reinterpret_cast<LPARAM>(&search));
    HWND window = search.Found;
    const bool late = std::chrono::steady_clock::now() > watcher->Deadline;
    // Not there yet but still in time: the timer stays and asks again at its next tick.
    if (!window && !late) return;
    // Timer and list entry go before the action runs. The action may run a message loop of its own
    // or register another watcher, and this one must not fire a second time.
    KillTimer(nullptr, timer);
    // Erasing invalidates the loop's iterators, so every path from here on returns without another
    // turn of the loop.
    std::erase(Watchers(), watcher);
    std::unique_ptr<TWatcher> owned(watcher);
    if (!window) {
      // Recorded as a failure without stopping. Closing the thread's windows then ends the modal
      // call that would otherwise hold the test forever.
      ADD_FAILURE() << "no window \"" << watcher->Title << "\" came up";
      EnumThreadWindows(GetCurrentThreadId(), &CloseOne, 0);
      return;
    }
    // Paints the window and its children right now; without it a screenshot taken by the action
    // could show an unpainted window.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    watcher->Action(window);
    return;
  }
}

}  // namespace

ui::win32::TWin32Runtime& Win32Runtime() {
  static ui::win32::TWin32Runtime runtime;
  return runtime;
}

HWND FindShownWindow(const std::string& title) {
  TSearch search{Wide(title), false};
  EnumThreadWindows(GetCurrentThreadId(), &MatchTitle, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

namespace {
void Watch(const std::string& title, bool messageBoxOnly, std::function<void(HWND)> action,
           int timeoutMs) {
  auto* watcher = new TWatcher{title, messageBoxOnly, std::move(action),
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)};
  // Without a window, SetTimer makes up a new id and returns it. Its ticks reach PollWatchers only
  // when this thread dispatches messages, so adding the watcher to the list afterwards is early
  // enough.
  watcher->Timer = SetTimer(nullptr, 0, 20, &PollWatchers);
  Watchers().push_back(watcher);
}
}  // namespace

void WhenShown(const std::string& title, std::function<void(HWND)> action, int timeoutMs) {
  Watch(title, false, std::move(action), timeoutMs);
}

void WhenMessageBoxShown(std::function<void(HWND)> action, int timeoutMs) {
  // The title is read at the time of this call, so a test that changes it must do so first.
  Watch(AppIdentity().AppTitle, true, std::move(action), timeoutMs);
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the deadline, so a result that came during the last wait still
  // counts. Each wait lasts at most about 20 ms, which also bounds the overrun.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Win32Runtime().Loop().WaitEvents(std::chrono::milliseconds(20));
  }
  return true;
}

void PressKey(HWND window, unsigned key, bool ctrl) {
  // The focus may be in another window of the thread, or nowhere. The key then goes to the given
  // window, so it cannot land in the wrong form.
  HWND target = GetFocus();
  if (!target || GetAncestor(target, GA_ROOT) != GetAncestor(window, GA_ROOT)) target = window;
  // The keyboard state the window reads with GetKeyState while it handles the key.
  BYTE state[256] = {};
  GetKeyboardState(state);
  // The high bit means that the key is down. It is cleared when Ctrl is not wanted, so a state
  // left from before cannot turn a plain key into a shortcut.
  state[VK_CONTROL] = ctrl ? 0x80 : 0;
  SetKeyboardState(state);
  PostMessageW(target, WM_KEYDOWN, key, 1);
  // The top two bits mark a release: the key was down before and is now going up. The low part is
  // the repeat count of 1.
  PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  if (ctrl) {
    // Released once the key has been handled.
    Win32Runtime().Loop().Post([] {
      BYTE after[256] = {};
      GetKeyboardState(after);
      after[VK_CONTROL] = 0;
      SetKeyboardState(after);
    });
  }
}

void ClickButton(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

std::string ControlText(HWND control) { return ui::win32::WindowText(control); }

namespace {
struct TTextSearch {
  std::wstring Text;
  HWND Found = nullptr;
};
BOOL CALLBACK MatchText(HWND control, LPARAM data) {
  auto* search = reinterpret_cast<TTextSearch*>(data);
  wchar_t text[256] = {};
  GetWindowTextW(control, text, 256);
  if (search->Text == text) {
    search->Found = control;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

// The search covers nested controls too, not only direct children. The text must match in full,
// and null comes back when none does.
HWND FindControlByText(HWND window, const std::string& text) {
  TTextSearch search{Wide(text)};
  EnumChildWindows(window, &MatchText, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

void SaveScreenshot(HWND window, const std::string& name) {
  RECT box{};
  GetWindowRect(window, &box);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The former object is kept because a bitmap cannot be deleted while it is selected; it is put
  // back before the clean-up.
  const HGDIOBJ old = SelectObject(memory, bitmap);
  // The screen where the window stands (the tests' windows stand alone on it).
  BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);
  // GDI may still hold drawing calls in a batch. The pixels are read straight from memory below,
  // so the copy must be finished first.
  GdiFlush();
  // Each row is padded to a multiple of 4 bytes. A width of 10 needs 30 bytes: (30 + 3) / 4 = 8,
  // times 4 gives 32.
  const int stride = ((width * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * height);
  // The call fails when the directory already exists, which is the usual case after the first
  // picture, so its result is not looked at.
  CreateDirectoryW(Wide(OLM_SCREENSHOT_DIR).c_str(), nullptr);
  const std::wstring path = Wide(std::string(OLM_SCREENSHOT_DIR) + "/" + name + ".bmp");
  // If the file cannot be opened, no picture is written, but the test goes on and the GDI objects
  // below are still released.
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
    std::fwrite(bits, static_cast<size_t>(stride), static_cast<size_t>(height), out);
    std::fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

bool WindowsCanBeShown() {
  // Without a display, Wine makes no windows (the system does not either without a
  // window station).
  static const bool possible = [] {
    // Tried once per process with a tiny window that is never shown; later calls reuse the answer.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    DestroyWindow(probe);
    return true;
  }();
  return possible;
}

void TWin32Test::SetUp() {
  // Skipping leaves SetUp at once, so neither the runtime nor the title is set up and the test
  // body does not run.
  if (!WindowsCanBeShown())
    GTEST_SKIP() << "no display: the windows cannot be made (under Wine, run with DISPLAY set, "
                    "as run_with_display.sh does with Xvfb)";
  Win32Runtime();
  // Set before each test because WhenMessageBoxShown searches by this title, and a test may have
  // changed it.
  AppIdentity().AppTitle = "Обновление клиентской части";
}

void TWin32Test::TearDown() {
  // Nothing of one test stays for the next: pending watchers end.
  for (TWatcher* watcher : Watchers()) {
    // The timer is stopped before its watcher is deleted. A tick already in the queue does no
    // harm, as PollWatchers looks its id up in the list and finds nothing.
    KillTimer(nullptr, watcher->Timer);
    delete watcher;
  }
  Watchers().clear();
}

}  // namespace olm::test
