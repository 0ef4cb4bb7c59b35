#pragma once
// The status window of a background server job (TStatusForm) and its shared face
// IStatusForm (TStatusFormAdapter).
//
// Threads: main thread only. Lifetime: the adapter owns the form; the last
// reference closes the window and frees it.

#include <memory>
#include <string>
#include <vector>

#include "updater/ui/status_form.h"
#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

class TStatusForm : public TWin32Dialog {
 public:
  explicit TStatusForm(uint32_t flags);
  // Leaves the blocking state first, so no window stays blocked.
  ~TStatusForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& value);
  const std::string& Info() const { return FInfo; }
  void SetInfo(const std::string& value);
  // True: the bar shows Position of Max; false: a busy animation.
  bool ProgressMode() const { return FProgressMode; }
  void SetProgressMode(bool value);
  int Max() const { return FMax; }
  void SetMax(int value);
  int Position() const { return FPosition; }
  void SetPosition(int value);

  // A modal showing; returns 1 "Скрыть", 2 "Отмена" or the close button, 8
  // CloseForm.
  int ShowModalForm();
  void ShowForm();
  void HideForm();
  // Marked modal: ends the modal showing with 8 (in the blocking state only the
  // result is set); otherwise hides the window.
  void CloseForm();
  // The blocking state: the visible windows of the program are blocked (nesting
  // counts) and the form is shown; the caller goes on.
  void BeginModalState();
  // Leaves the blocking state; nothing without a preceding BeginModalState.
  void EndModalState();
  bool MarkedModal() const { return InModalLoop() || FBlocking; }
  // The result a button (or CloseForm) set last.
  int LastResult() const { return FLastResult; }
  // The information line as drawn: wrapped, with an ellipsis when cut.
  std::string ShownInfo() const;

  static constexpr int kCaptionId = 500;
  static constexpr int kInfoId = 501;
  static constexpr int kProgressBarId = 502;
  static constexpr int kBackgroundId = 503;
  static constexpr int kCancelId = 504;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnCommand(int id, int code, HWND control) override;
  void OnClose() override;

 private:
  void ButtonPressed(int result);
  void ApplyProgress();
  void DrawInfo(const DRAWITEMSTRUCT& item) const;

  std::string FInfo;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FBlocking = false;
  int FLastResult = 0;
  // Windows blocked by BeginModalState; empty outside the blocking state.
  std::vector<HWND> FWindowList;
};

class TStatusFormAdapter : public IStatusForm {
 public:
  explicit TStatusFormAdapter(uint32_t flags);
  ~TStatusFormAdapter() override;  // Close, then frees the form

  std::string GetCaption() const override { return FForm->Caption(); }
  void SetCaption(const std::string& value) override { FForm->SetCaption(value); }
  std::string GetInfo() const override { return FForm->Info(); }
  void SetInfo(const std::string& value) override { FForm->SetInfo(value); }
  bool GetProgressMode() const override { return FForm->ProgressMode(); }
  void SetProgressMode(bool value) override { FForm->SetProgressMode(value); }
  int32_t GetMax() const override { return FForm->Max(); }
  void SetMax(int32_t value) override { FForm->SetMax(value); }
  int32_t GetPosition() const override { return FForm->Position(); }
  void SetPosition(int32_t value) override { FForm->SetPosition(value); }
  int ShowModal() override { return FForm->ShowModalForm(); }
  void Show() override { FForm->ShowForm(); }
  void Hide() override { FForm->HideForm(); }
  void Close() override { FForm->CloseForm(); }
  void setModal() override { FForm->BeginModalState(); }
  void unsetModal() override;

  TStatusForm* Form() const { return FForm.get(); }

 private:
  std::unique_ptr<TStatusForm> FForm;
};

}  // namespace olm::ui::win32
