/*
 * Keeps one process-wide port pointer and falls back to a function-local headless port while it is
 * null; the installed message-box handler looks the port up again on every call.
 */
#include "updater/ui/ui_port.h"

#include "common/message_box.h"
#include "updater/ui/headless_ui.h"

namespace olm::ui {

namespace {

THeadlessUI& DefaultUI() {
  static THeadlessUI ui;
  return ui;
}

IUserInterface*& Current() {
  static IUserInterface* current = nullptr;
  return current;
}

}  // namespace

IUserInterface& UI() { return Current() ? *Current() : DefaultUI(); }

void InstallUI(IUserInterface* ui) {
  Current() = ui;
  SetAppMessageBoxHandler([](const std::string& caption, const std::string& text, uint32_t flags) {
    return UI().MessageBox(caption, text, flags);
  });
}

}  // namespace olm::ui
