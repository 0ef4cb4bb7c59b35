#include "updater/ui/headless_ui.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "common/message_box.h"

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

}  // namespace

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

std::unique_ptr<IProgressWindow> THeadlessUI::ShowProgress(const std::string& title,
                                                           const std::string& status) {
  const bool visible = isatty(fileno(FOut)) != 0;
  if (visible) std::fprintf(FOut, "%s: %s\n", title.c_str(), status.c_str());
  return std::make_unique<THeadlessProgress>(FOut, visible);
}

void THeadlessUI::Delay(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool IsHeadlessSession() {
  const char* mode = std::getenv("OLM_UI");
  if (mode && std::string_view(mode) == "headless") return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x11 && *x11) && !(wayland && *wayland);
}

}  // namespace olm::ui
