/*
 * Models the status window as plain flags, with a modal wait that runs the main loop until a
 * button or Close sets a result.
 */
#include "updater/ui/status_form.h"

#include <chrono>

#include "platform/main_loop.h"
#include "updater/ui/ui_port.h"

namespace olm::ui {

TStatusFormState::TStatusFormState(uint32_t flags)
    : FCancelButton((flags & kStatusCancelButton) != 0),
      FBackgroundButton((flags & kStatusBackgroundButton) != 0) {}

int TStatusFormState::ShowModal() {
  FModal = true;
  FVisible = true;
  // A result left from an earlier showing would end the wait at once.
  FModalResult = 0;
  while (FModalResult == 0) platform::MainLoop().WaitEvents(std::chrono::milliseconds(100));
  FModal = false;
  FVisible = false;
  return FModalResult;
}

void TStatusFormState::Close() {
  if (FModal)
    FModalResult = kStatusResultClosed;
  else
    FVisible = false;
}

void TStatusFormState::setModal() {
  FBlocking = true;
  FModal = true;
  FVisible = true;
}

void TStatusFormState::unsetModal() {
  if (FBlocking) {
    FBlocking = false;
    // Cleared before Close, which would otherwise record a result and leave the window visible.
    FModal = false;
  }
  Close();
}

IStatusFormPtr NewStatusForm(uint32_t flags) { return UI().NewStatusForm(flags); }

}  // namespace olm::ui
