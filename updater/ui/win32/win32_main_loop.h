#pragma once
// The main loop over the Win32 message loop: window messages, queued work (a
// message to a hidden message-only window) and watched kernel objects (signalled
// handles) are served by one MsgWaitForMultipleObjectsEx. Messages of our dialog
// windows pass their keyboard handling (Tab, Enter, Escape, shortcuts) first.
//
// Threads: create, Run, ProcessEvents, WaitEvents, Watch and Unwatch on the main
// thread (the thread that owns the windows); Post and Quit from any thread.
// Lifetime: the loop's hidden window lives as long as the object.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/main_loop.h"
#include "updater/ui/win32/win32_api.h"

namespace olm::ui::win32 {

class TWin32MainLoop : public platform::IMainLoop {
 public:
  TWin32MainLoop();
  ~TWin32MainLoop() override;
  TWin32MainLoop(const TWin32MainLoop&) = delete;
  TWin32MainLoop& operator=(const TWin32MainLoop&) = delete;

  int Run() override;
  void Quit(int code = 0) override;
  bool QuitRequested() const override { return FQuit.load(); }
  void ProcessEvents() override;
  void WaitEvents(std::chrono::milliseconds maxWait) override;
  // At most MAXIMUM_WAIT_OBJECTS - 1 objects at a time; the callback runs while
  // the object is signalled, as a descriptor's callback runs while it is readable.
  void Watch(platform::TWaitable waitable, std::function<void()> onReady) override;
  void Unwatch(platform::TWaitable waitable) override;
  void Post(std::function<void()> work) override;

  // Handles one message the way the loop does: a dialog's keyboard handling first,
  // then the window's procedure. Modal loops of our windows use the same.
  static void DispatchOne(MSG& message);

 private:
  void Iterate(DWORD timeoutMs);
  void PumpMessages();
  void RunPosted();
  void RunReady(DWORD index);
  static LRESULT CALLBACK WakeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  struct TWatch {
    platform::TWaitable Waitable;
    std::function<void()> OnReady;
  };
  std::vector<TWatch> FWatches;
  HWND FWakeWindow = nullptr;  // message-only window that receives the wake-ups
  std::mutex FLock;            // guards FPosted
  std::vector<std::function<void()>> FPosted;
  std::atomic<bool> FQuit{false};
  std::atomic<int> FExitCode{0};
};

}  // namespace olm::ui::win32
