#pragma once
// The updater's user-interface port. The core never shows anything itself: every
// message box, progress window, cursor change and wait that must keep windows alive
// goes through the port installed for the process. Implementations: the Qt one
// (a person at a desktop), the non-interactive one (no display; writes to stderr
// and answers with defaults) and a scripted double for tests.
//
// Threads: every call comes from the main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "updater/ui/status_form.h"

namespace olm::ui {

// The small progress window of the update engines: a title, one status line and a
// progress bar (0..100 until SetMax, step 1).
class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  virtual void SetMax(int max) = 0;
  // Advances the bar by one step, shows `text` and lets the window repaint.
  virtual void SetStatus(const std::string& text) = 0;
  virtual int Position() const = 0;
  virtual int Max() const = 0;
  // `bytes` more of the files' contents have arrived (downloaded or copied); a
  // window that shows no byte count ignores them.
  virtual void AddBytes(std::uint64_t /*bytes*/) {}
};

// What the error dialog shows of a server error.
struct TErrorDialogData {
  std::string Message;       // the error's message
  std::string AltMessage;    // the alternative message (the error's extra information)
  std::string ResponseData;  // the server's answer, as it came
  bool CanIgnore = false;     // "Да" is offered
  bool CanIgnoreAll = false;  // "Да для всех" is offered too
};

// The two kinds of the server's notes on a result.
enum class TNoticeKind { Warning, Information };

// Answers of the error dialog.
inline constexpr int kErrorDialogYes = 6;        // "Да"
inline constexpr int kErrorDialogYesToAll = 14;  // "Да для всех"
inline constexpr int kErrorDialogNo = 2;         // "Нет", "OK", Escape, close button

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;

  // A modal message box; flags and result as in common/message_box.h.
  virtual int MessageBox(const std::string& caption, const std::string& text,
                         uint32_t flags) = 0;

  // Shows a progress window; it closes when the returned object goes.
  virtual std::unique_ptr<IProgressWindow> ShowProgress(const std::string& title,
                                                        const std::string& status) = 0;

  // Lets the application process pending messages (repaint, input).
  virtual void ProcessMessages() = 0;

  // Waits for `duration` while the windows stay alive. The scripted double only
  // records the wait, so tests of retry loops never sleep.
  virtual void Delay(std::chrono::milliseconds duration) = 0;

  // Shows or restores the busy (hourglass) cursor; calls nest.
  virtual void SetBusyCursor(bool busy) = 0;

  // The program's own message window for a note of the server (its warnings, its
  // hints) with the single button "ОK"; returns when it is closed.
  virtual void ShowNotice(TNoticeKind kind, const std::string& text) = 0;

  // The error dialog of a server error; returns one of the kErrorDialog answers.
  virtual int ShowErrorDialog(const TErrorDialogData& data) = 0;

  // Closes the application's main window, if there is one, without letting it
  // refuse.
  virtual void CloseMainWindow() = 0;

  // A status window for a background server job, not shown yet; flags as in
  // status_form.h.
  virtual IStatusFormPtr NewStatusForm(uint32_t flags) = 0;

  // Restores the main window when it is minimised and brings it to the front.
  virtual void RestoreMainWindow() = 0;
};

// The port in force. Until a program installs one, the non-interactive port serves.
IUserInterface& UI();
// Installs `ui` (not owned; it must outlive its use) or, with nullptr, the
// non-interactive port again. Also routes AppMessageBox to the port.
void InstallUI(IUserInterface* ui);

// Busy cursor for the lifetime of the guard, however the scope ends.
class TBusyCursor {
 public:
  explicit TBusyCursor(IUserInterface& ui = UI()) : FUI(ui) { FUI.SetBusyCursor(true); }
  ~TBusyCursor() { FUI.SetBusyCursor(false); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  IUserInterface& FUI;
};

}  // namespace olm::ui
