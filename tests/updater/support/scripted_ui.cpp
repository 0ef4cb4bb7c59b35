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

}  // namespace

TScriptedUI::TScriptedUI() { ui::InstallUI(this); }

TScriptedUI::~TScriptedUI() { ui::InstallUI(nullptr); }

int TScriptedUI::MessageBox(const std::string& caption, const std::string& text, uint32_t flags) {
  Messages.push_back({caption, text, flags});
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
