#include "updater/ui/headless_ui.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/message_box.h"
#include "platform/main_loop.h"
#include "platform/session_display.h"
#include "platform/session_end.h"

namespace olm::ui {

namespace {

// One line on a terminal, rewritten in place at most ten times a second: the
// title, the last status, files done of all, bytes, rate and time left (from the
// files' pace so far). Not a terminal: nothing.
class THeadlessProgress : public IProgressWindow {
 public:
  using TClock = std::chrono::steady_clock;

  THeadlessProgress(std::FILE* out, bool visible, std::string title, std::string status)
      : FOut(out), FVisible(visible), FTitle(std::move(title)), FStatus(std::move(status)) {
    Draw(true);
  }
  ~THeadlessProgress() override {
    if (FVisible && FDrawn) std::fputc('\n', FOut);
  }
  void SetMax(int max) override {
    FMax = max;
    Draw(true);
  }
  void SetStatus(const std::string& text) override {
    if (FPosition < FMax) ++FPosition;
    FStatus = text;
    Draw(FPosition == FMax);
  }
  int Position() const override { return FPosition; }
  int Max() const override { return FMax; }
  void AddBytes(std::uint64_t bytes) override {
    FBytes += bytes;
    Draw(false);
  }

  static std::string Line(const std::string& title, const std::string& status, int position,
                          int max, std::uint64_t bytes, double seconds) {
    char text[160];
    const double megabytes = static_cast<double>(bytes) / 1e6;
    std::snprintf(text, sizeof text, " | %d/%d | %.1f MB | %.1f MB/s", position, max, megabytes,
                  seconds > 0 ? megabytes / seconds : 0.0);
    std::string line = title + ": " + status + text;
    if (position > 0 && position < max) {
      const int left = static_cast<int>(seconds * (max - position) / position + 0.5);
      std::snprintf(text, sizeof text, " | ещё %d:%02d", left / 60, left % 60);
      line += text;
    }
    return line;
  }

 private:
  void Draw(bool always) {
    if (!FVisible) return;
    const TClock::time_point now = TClock::now();
    if (!always && now - FLastDraw < std::chrono::milliseconds(100)) return;
    FLastDraw = now;
    const double seconds = std::chrono::duration<double>(now - FStart).count();
    const std::string line = Line(FTitle, FStatus, FPosition, FMax, FBytes, seconds);
    std::fprintf(FOut, "\r\033[K%s", line.c_str());
    std::fflush(FOut);
    FDrawn = true;
  }

  std::FILE* FOut;
  bool FVisible;
  std::string FTitle;
  std::string FStatus;
  int FPosition = 0;
  int FMax = 100;
  std::uint64_t FBytes = 0;
  const TClock::time_point FStart = TClock::now();
  TClock::time_point FLastDraw{};
  bool FDrawn = false;
};

// Writes the information line to the output when it changes while the window is
// visible, so that a terminal user sees what the server is doing.
class THeadlessStatusForm : public TStatusFormState {
 public:
  THeadlessStatusForm(std::FILE* out, uint32_t flags) : TStatusFormState(flags), FOut(out) {}
  void SetInfo(const std::string& value) override {
    if (value != GetInfo() && !value.empty() && Visible())
      std::fprintf(FOut, "%s: %s\n", kStatusFormTitle, value.c_str());
    TStatusFormState::SetInfo(value);
  }

 private:
  std::FILE* FOut;
};

}  // namespace

IStatusFormPtr THeadlessUI::NewStatusForm(uint32_t flags) {
  return std::make_shared<THeadlessStatusForm>(FOut, flags);
}

int THeadlessUI::ShowErrorDialog(const TErrorDialogData& data) {
  std::fprintf(FOut, "%s\n", data.Message.c_str());
  if (!data.AltMessage.empty()) std::fprintf(FOut, "%s\n", data.AltMessage.c_str());
  return kErrorDialogNo;
}

int THeadlessUI::DefaultAnswer(uint32_t flags) {
  switch (flags & 0x0F) {
    case mb::YESNO:
    case 0x3:  // yes/no/cancel
      return mb::IDNO;
    case mb::OKCANCEL:
    default:
      return mb::IDOK;
  }
}

int THeadlessUI::MessageBox(const std::string& caption, const std::string& text, uint32_t flags) {
  std::fprintf(FOut, "%s: %s\n", caption.c_str(), text.c_str());
  return DefaultAnswer(flags);
}

void THeadlessUI::ShowNotice(TNoticeKind kind, const std::string& text) {
  std::fprintf(FOut, "%s: %s\n", kind == TNoticeKind::Warning ? "Предупреждение" : "Информация",
               text.c_str());
}

THeadlessUI::THeadlessUI(std::FILE* out, std::optional<bool> terminal)
    : FOut(out), FTerminal(terminal.value_or(platform::IsTerminal(out))) {}

std::unique_ptr<IProgressWindow> THeadlessUI::ShowProgress(const std::string& title,
                                                           const std::string& status) {
  return std::make_unique<THeadlessProgress>(FOut, FTerminal, title, status);
}

void THeadlessUI::ProcessMessages() { platform::MainLoop().ProcessEvents(); }

// Waits in short slices so that the main loop's descriptors (session end, instance
// message) are still served.
void THeadlessUI::Delay(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The end of the session ends the wait: whoever waits checks for it next.
  for (auto now = std::chrono::steady_clock::now(); now < deadline && !platform::SessionEndSignalled();
       now = std::chrono::steady_clock::now()) {
    ProcessMessages();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace olm::ui
