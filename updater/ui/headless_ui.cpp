#include "updater/ui/headless_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/message_box.h"
#include "platform/main_loop.h"
#include "platform/session_end.h"

namespace olm::ui {

namespace {

class THeadlessProgress : public IProgressWindow {
 public:
  THeadlessProgress(std::FILE* out, bool visible) : FOut(out), FVisible(visible) {}
  void SetMax(int max) override { FMax = max; }
  void SetStatus(const std::string& text) override {
    if (FPosition < FMax) ++FPosition;
    if (FVisible) std::fprintf(FOut, "[%d/%d] %s\n", FPosition, FMax, text.c_str());
  }
  int Position() const override { return FPosition; }
  int Max() const override { return FMax; }

 private:
  std::FILE* FOut;
  bool FVisible;
  int FPosition = 0;
  int FMax = 100;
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

std::unique_ptr<IProgressWindow> THeadlessUI::ShowProgress(const std::string& title,
                                                           const std::string& status) {
  const bool visible = isatty(fileno(FOut)) != 0;
  if (visible) std::fprintf(FOut, "%s: %s\n", title.c_str(), status.c_str());
  return std::make_unique<THeadlessProgress>(FOut, visible);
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

bool IsHeadlessSession() {
  const char* mode = std::getenv("OLM_UI");
  if (mode && std::string_view(mode) == "headless") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

}  // namespace olm::ui
