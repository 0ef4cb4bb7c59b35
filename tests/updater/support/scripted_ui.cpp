/*
 * Stands in for the updater's windows during a test: calls are recorded in the public fields of
 * TScriptedUI, and questions are answered from queues filled beforehand. The constructor installs
 * the object as the port, so program code that asks for the installed port reaches it. The
 * progress and status windows it hands out hold only a reference to it and write their records
 * there, so it must outlive them.
 */
#include "tests/updater/support/scripted_ui.h"

#include "updater/ui/headless_ui.h"

namespace olm::test {

namespace {

class TScriptedProgress : public ui::IProgressWindow {
 public:
  explicit TScriptedProgress(TScriptedUI& owner) : FOwner(owner) { FOwner.ProgressOpen = true; }
  ~TScriptedProgress() override { FOwner.ProgressOpen = false; }
  void SetMax(int max) override { FMax = FOwner.LastProgressMax = max; }
  void SetStatus(const std::string& text) override {
    // Each status counts as one step, held at the maximum: after SetMax(2), three statuses leave
    // the position at 2.
    if (FPosition < FMax) ++FPosition;
    FOwner.ProgressLines.push_back(text);
  }
  int Position() const override { return FPosition; }
  int Max() const override { return FMax; }

 private:
  TScriptedUI& FOwner;
  int FPosition = 0;
  int FMax = 100;
};

class TScriptedStatusForm : public ui::TStatusFormState {
 public:
  TScriptedStatusForm(TScriptedUI& owner, uint32_t flags)
      : TStatusFormState(flags), FOwner(owner) {
    Log("new " + std::to_string(flags));
  }
  ~TScriptedStatusForm() override {
    // Closing here means the log ends with "Close" and then "freed", even if the test has already
    // closed the form itself.
    Close();
    Log("freed");
  }
  void SetInfo(const std::string& value) override {
    Log("info " + value);
    TStatusFormState::SetInfo(value);
  }
  void SetProgressMode(bool value) override {
    Log(value ? "mode 1" : "mode 0");
    TStatusFormState::SetProgressMode(value);
  }
  void SetMax(int32_t value) override {
    Log("max " + std::to_string(value));
    TStatusFormState::SetMax(value);
  }
  void SetPosition(int32_t value) override {
    Log("position " + std::to_string(value));
    TStatusFormState::SetPosition(value);
  }
  int ShowModal() override {
    Log("ShowModal");
    const int scripted = FOwner.TakeModalResult();
    // A result of 0 means nothing was scripted, so the base class runs its real modal wait; a
    // queued 0 therefore acts like an empty queue.
    return scripted ? scripted : TStatusFormState::ShowModal();
  }
  void Show() override {
    Log("Show");
    TStatusFormState::Show();
  }
  void Hide() override {
    Log("Hide");
    TStatusFormState::Hide();
  }
  void Close() override {
    Log("Close");
    TStatusFormState::Close();
  }

 private:
  void Log(std::string line) { FOwner.StatusLog.push_back(std::move(line)); }
  TScriptedUI& FOwner;
};

}  // namespace

ui::IStatusFormPtr TScriptedUI::NewStatusForm(uint32_t flags) {
  return std::make_shared<TScriptedStatusForm>(*this, flags);
}

int TScriptedUI::ShowErrorDialog(const ui::TErrorDialogData& data) {
  ErrorDialogs.push_back(data);
  // The dialog is recorded before its answer is chosen, so a test can inspect it even when the
  // queue is empty.
  if (FErrorAnswers.empty()) return ui::kErrorDialogNo;
  const int answer = FErrorAnswers.front();
  FErrorAnswers.pop_front();
  return answer;
}

int TScriptedUI::TakeModalResult() {
  if (FModalResults.empty()) return 0;
  const int result = FModalResults.front();
  FModalResults.pop_front();
  return result;
}

TScriptedUI::TScriptedUI() { ui::InstallUI(this); }

TScriptedUI::~TScriptedUI() { ui::InstallUI(nullptr); }

int TScriptedUI::MessageBox(const std::string& caption, const std::string& text, uint32_t flags) {
  Messages.push_back({caption, text, flags});
  // With no scripted answer left the flags decide, as in a headless run: a yes/no question gets
  // No.
  if (FAnswers.empty()) return ui::THeadlessUI::DefaultAnswer(flags);
  const int answer = FAnswers.front();
  FAnswers.pop_front();
  return answer;
}

std::unique_ptr<ui::IProgressWindow> TScriptedUI::ShowProgress(const std::string& title,
                                                               const std::string& status) {
  ProgressTitles.push_back(title);
  ProgressLines.push_back(status);
  return std::make_unique<TScriptedProgress>(*this);
}

}  // namespace olm::test
