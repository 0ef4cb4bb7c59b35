/*
 * Waits on one thread for window messages, watched handles and posted work together. Each turn of
 * Iterate sleeps until something arrives or the timeout ends, runs at most one ready callback,
 * pumps the queued messages and then runs the posted work. Post and Quit store their data first
 * and then post a wake message to the hidden window, which ends the sleep even when they are
 * called from another thread. As that wake-up is an ordinary window message, posted work also runs
 * when another message loop on this thread dispatches it.
 */
#include "updater/ui/win32/win32_main_loop.h"

#include <algorithm>

#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kWakeClass[] = L"OlmMainLoopWake";

void RegisterWakeClass(WNDPROC proc) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWakeClass;
  RegisterClassExW(&windowClass);  // fails harmlessly when registered already
}

}  // namespace

TWin32MainLoop::TWin32MainLoop() {
  RegisterWakeClass(&WakeProc);
  FWakeWindow = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(FWakeWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TWin32MainLoop::~TWin32MainLoop() {
  if (FWakeWindow) DestroyWindow(FWakeWindow);
}

LRESULT CALLBACK TWin32MainLoop::WakeProc(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam) {
  if (message == kWakeMessage) {
    if (auto* loop = reinterpret_cast<TWin32MainLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      loop->RunPosted();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A Quit made before Run starts makes it return at once, because the flag is cleared only on the
// way out.
int TWin32MainLoop::Run() {
  while (!FQuit.load()) Iterate(INFINITE);
  FQuit = false;  // the loop can run again
  return FExitCode.load();
}

void TWin32MainLoop::Quit(int code) {
  // The code is stored before the flag, so a Run that sees the flag set also reads this code.
  FExitCode = code;
  FQuit = true;
  PostMessageW(FWakeWindow, kWakeMessage, 0, 0);  // ends a wait in progress
}

void TWin32MainLoop::ProcessEvents() { Iterate(0); }

void TWin32MainLoop::WaitEvents(std::chrono::milliseconds maxWait) {
  // A negative wait becomes 0 and only polls; the upper bound stays one below INFINITE, so that a
  // huge wait still ends.
  Iterate(static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(maxWait.count(), 0,
                                                                        INFINITE - 1)));
}

void TWin32MainLoop::Watch(platform::TWaitable waitable, std::function<void()> onReady) {
  Unwatch(waitable);
  FWatches.push_back({waitable, std::move(onReady)});
}

void TWin32MainLoop::Unwatch(platform::TWaitable waitable) {
  std::erase_if(FWatches, [waitable](const TWatch& w) { return w.Waitable == waitable; });
}

void TWin32MainLoop::Post(std::function<void()> work) {
  {
    std::lock_guard guard(FLock);
    FPosted.push_back(std::move(work));
  }
  PostMessageW(FWakeWindow, kWakeMessage, 0, 0);
}

void TWin32MainLoop::Iterate(DWORD timeoutMs) {
  std::vector<HANDLE> handles;
  // The handles keep the order of FWatches, since RunReady uses the index from the wait to find
  // the callback.
  for (const TWatch& w : FWatches) handles.push_back(reinterpret_cast<HANDLE>(w.Waitable.Native));
  handles.resize(std::min<size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS - 1));
  // MWMO_INPUTAVAILABLE: messages already in the queue end the wait too.
  const DWORD count = static_cast<DWORD>(handles.size());
  const DWORD woken = MsgWaitForMultipleObjectsEx(count, handles.empty() ? nullptr : handles.data(),
                                                  timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  // With two handles, 0 and 1 name a handle and 2 means messages; a timeout or a failed wait gives
  // a larger value and also skips the callback.
  if (woken < WAIT_OBJECT_0 + count) RunReady(woken - WAIT_OBJECT_0);
  PumpMessages();
  RunPosted();  // work queued before the window existed in this thread's queue
}

void TWin32MainLoop::RunReady(DWORD index) {
  // The callback may unwatch (or watch) objects, which moves the vector: run a copy.
  const std::function<void()> onReady = FWatches[index].OnReady;
  platform::RunGuarded(onReady);
}

void TWin32MainLoop::PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      Quit(static_cast<int>(message.wParam));
      return;
    }
    DispatchOne(message);
  }
}

void TWin32MainLoop::DispatchOne(MSG& message) {
  if (TWin32Dialog::PreTranslate(message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void TWin32MainLoop::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard guard(FLock);
    // The items run after the lock is released, so one of them may call Post; its work lands in
    // the emptied FPosted and waits for the next wake message.
    work.swap(FPosted);
  }
  for (const std::function<void()>& item : work) platform::RunGuarded(item);
}

}  // namespace olm::ui::win32
