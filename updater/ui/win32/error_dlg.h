#pragma once
// The error dialog of a server error: the user ignores it once ("Да", 6), ignores
// every error of its kind ("Да для всех", 14) or gives up ("Нет", "OK", Escape or
// the close button: 2). It lists the error messages, and on demand shows the
// alternative message and, in developer mode, the server's raw answer.
//
// The list is an owner-drawn list box: each line is as high as its wrapped text
// needs (at least 24 pixels), with its picture, which the system's list view
// cannot do (its lines are all of one height).
//
// Threads: main thread only. Each ShowDlg creates, shows modally and frees a window.

#include <array>
#include <string>
#include <vector>

#include "updater/ui/ui_port.h"
#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

class TNErrorDlg : public TWin32Dialog {
 public:
  static int ShowDlg(const TErrorDialogData& error);

  // Fills a new window from `error` (not shown); ShowDlg uses it, tests look at it.
  explicit TNErrorDlg(const TErrorDialogData& error);
  ~TNErrorDlg() override;

  // One line of the error list: its text and flags (bit 0: the second picture).
  struct TItem {
    std::string Text;
    int Flags = 0;
  };
  const std::vector<TItem>& Items() const { return FItems; }

  bool Expanded() const { return FExpanded; }
  // The details toggle of the button "<<" / ">>".
  void ToggleDetails();
  // The clipboard gets the list's texts and the alternative message.
  void CopyInfo();
  // Shrinks the window so that the list is as high as its items need (at least
  // three text lines); done once when the window is shown.
  void FitList();
  const std::array<int, 2>& DetailsHeights() const { return FDetails_H; }
  // The captions of the tabs shown now (none while collapsed), and the active one.
  std::vector<std::string> VisibleTabs() const;
  std::string ActiveTab() const;

  static constexpr int kListId = 400;
  static constexpr int kTabsId = 401;
  static constexpr int kAltMsgId = 402;
  static constexpr int kResponseId = 403;
  static constexpr int kTitleId = 404;
  static constexpr int kIconId = 405;
  static constexpr int kBevelId = 406;
  static constexpr int kDetailsId = 410;
  static constexpr int kYesId = 411;
  static constexpr int kYesToAllId = 412;
  static constexpr int kNoId = 413;

  static constexpr char kTitleIgnorable[] = "Ошибки при выполнении операции. Игнорировать?";
  static constexpr char kTitle[] = "Ошибки при выполнении операции.";

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnCommand(int id, int code, HWND control) override;
  bool OnKey(const MSG& message) override;
  void OnClose() override;
  void OnFirstShow() override;
  HWND InitialFocus() const override;

 private:
  enum ETab { kTabError, kTabDetails, kTabResponse };

  void BuildLayout();
  void Fill(const TErrorDialogData& error);
  void AddItem(const std::string& text, int flags);
  void SetExpanded(bool expanded);
  void ShowPage(ETab tab);
  void Arrange();
  void MeasureItems();
  int ItemHeight(const std::string& text) const;
  void DrawItem(const DRAWITEMSTRUCT& item) const;
  int WindowHeight() const;
  void SetWindowHeight(int height);
  void CentreVertically();
  RECT MiddleRect() const;

  bool FCanIgnore = true;
  bool FCanIgnoreAll = false;
  std::array<int, 2> FDetails_H{0, 0};  // collapsed, expanded; 0 keeps the height
  std::string FAltMsg;
  std::string FResponse;
  std::vector<TItem> FItems;
  bool FExpanded = false;
  std::vector<ETab> FTabs;  // the tabs shown, in order
  ETab FActive = kTabError;
  bool FFitted = false;
  HICON FPictures[2] = {nullptr, nullptr};
};

}  // namespace olm::ui::win32
