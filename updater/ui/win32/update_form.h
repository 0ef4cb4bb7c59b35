#pragma once
// The interactive update form: the user chooses the update kind and its folders,
// sees the components of the client and starts an update with OK. Closing the form
// ends the program.
//
// Threads: main thread only. The update runs inside the OK handler; the window
// stays responsive through the message processing of the controller and engines.

#include <functional>
#include <string>
#include <vector>

#include "updater/ui/update_form_port.h"
#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

class TWin32UserInterface;

class TMainForm : public TWin32Dialog {
 public:
  // Fills the form from the actions' choice and resource list (FormCreate);
  // raises for a malformed list. `actions` must outlive the form. The window is
  // not shown yet.
  explicit TMainForm(IUpdateFormActions& actions);
  ~TMainForm() override;

  // Called once when the form closes (Cancel, Escape, the close button, after a
  // successful update).
  void SetOnClosed(std::function<void()> onClosed) { FOnClosed = std::move(onClosed); }
  bool Closed() const { return FClosed; }

  // Edits and their labels follow the radio buttons.
  void aclPropertyUpdate();
  // Enables OK when a component is checked and the chosen kind has what it needs.
  void OkActionUpdate();
  // Stores the choice, connects when needed, runs the update, closes after success.
  void OkActionExecute();
  void CancelActionExecute();

  int CountChecked() const { return FCountChecked; }
  // The components' captions as listed, and whether each is checked / required.
  int ComponentCount() const;
  std::string ComponentCaption(int index) const;
  bool ComponentChecked(int index) const;
  bool ComponentRequired(int index) const;

  static constexpr int kGrpTypeId = 600;
  static constexpr int kShareId = 601;
  static constexpr int kPathLabelId = 602;
  static constexpr int kPathId = 603;
  static constexpr int kServerId = 604;
  static constexpr int kExtendedId = 605;
  static constexpr int kExPathesLabelId = 606;
  static constexpr int kExPathesId = 607;
  static constexpr int kGrpListId = 608;
  static constexpr int kListId = 609;
  static constexpr int kOkId = IDOK;
  static constexpr int kCancelId = IDCANCEL;

  static constexpr char kCaption[] = "Обновление клиентской части";
  static constexpr char kConnectAppServerFailed[] = "Не удалось подключиться к серверу приложения. ";
  static constexpr char kConnectUpdateServerFailed[] = "Не удалось подключиться к серверу обновлений.";

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnCommand(int id, int code, HWND control) override;
  void OnClose() override;

 private:
  void BuildLayout();
  void FormCreate();
  void LoadComponents();
  void AddComponent(const std::string& caption, bool required);
  void lstListClickCheck(int index);
  bool OnListNotify(const NMHDR& header, LRESULT& result);
  void CheckKind(int id);
  void UpdateActions();
  TUpdateKind ChosenKind() const;
  bool IsChecked(int id) const;

  IUpdateFormActions& FActions;
  int FCountChecked = 0;
  std::vector<bool> FRequired;       // per component
  std::vector<bool> FCountedChecked;  // the check state last counted, per component
  bool FFilling = false;
  bool FClosed = false;
  HWND FToolTip = nullptr;
  std::function<void()> FOnClosed;
};

// Start-up with the form: shows it as the main window of `ui` and runs the main
// loop until the form closes (or something else ends the loop). Returns the loop's
// exit code. Raises what FormCreate raises.
int RunUpdateForm(IUpdateFormActions& actions, TWin32UserInterface& ui);

}  // namespace olm::ui::win32
