#pragma once
// Message dialogs: TDlg asks questions and shows messages in the system's standard
// message box (a cancelled question ends the operation quietly); TMsgDlg is the
// program's own message window for the warnings and hints of a server result.
//
// Threads: main thread only. Every call creates, shows modally and frees its window.

#include <cstdint>
#include <string>
#include <vector>

#include "updater/ui/win32/win32_dialog.h"

namespace olm::ui::win32 {

enum class EMsgDlgType { Warning, Error, Information, Confirmation };

// A button set: bit i stands for the button of row i of TMsgDlg::ButtonKind.
using TMsgDlgButtons = uint16_t;
namespace mbtn {
inline constexpr TMsgDlgButtons Yes = 1 << 0;
inline constexpr TMsgDlgButtons No = 1 << 1;
inline constexpr TMsgDlgButtons OK = 1 << 2;
inline constexpr TMsgDlgButtons Cancel = 1 << 3;
inline constexpr TMsgDlgButtons Abort = 1 << 4;
inline constexpr TMsgDlgButtons Retry = 1 << 5;
inline constexpr TMsgDlgButtons Ignore = 1 << 6;
inline constexpr TMsgDlgButtons All = 1 << 7;
inline constexpr TMsgDlgButtons NoToAll = 1 << 8;
inline constexpr TMsgDlgButtons YesToAll = 1 << 9;
inline constexpr TMsgDlgButtons Help = 1 << 10;
inline constexpr TMsgDlgButtons Close = 1 << 11;
}  // namespace mbtn

// Modal results.
namespace mr {
inline constexpr int None = 0;
inline constexpr int OK = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
inline constexpr int Close = 8;
inline constexpr int All = 12;
inline constexpr int NoToAll = 13;
inline constexpr int YesToAll = 14;
}  // namespace mr

// "%s" and "%d" of `format` replaced by `args` in order ("%%" is a percent sign);
// a placeholder without an argument stays as it is.
std::string FormatMessage(const std::string& format, const std::vector<std::string>& args);

class TDlg {
 public:
  // An empty set gives yes + no for a confirmation and OK for the other types.
  // The sets the standard box has (OK, OK + cancel, yes + no, yes + no + cancel)
  // show in it, with Russian captions; other sets in the program's own window.
  static int MsgBox(const std::string& msg, EMsgDlgType type, TMsgDlgButtons buttons);
  static int MsgBox(const std::string& msg, const std::vector<std::string>& args,
                    EMsgDlgType type, TMsgDlgButtons buttons);
  // Yes (or OK) gives true; cancel (result 2) raises the silent abort EAbort;
  // anything else gives false.
  static bool Confirm(const std::string& msg, bool cancelButton);
  static bool Confirm(const std::string& msg, const std::vector<std::string>& args,
                      bool cancelButton);
};

class TMsgDlg : public TWin32Dialog {
 public:
  // The general form; shows modally and returns the modal result. `sender` is
  // not the owner: the window has none, as the sender may be a blocked window.
  static int ShowDlg(EMsgDlgType type, HWND sender, const std::string& msg,
                     const std::string& info, TMsgDlgButtons buttons);
  static int ShowWarning(HWND sender, const std::string& msg, TMsgDlgButtons buttons);
  static int ShowInformation(HWND sender, const std::string& msg, TMsgDlgButtons buttons);

  // Prepares the window (not shown); ShowDlg uses it, tests look at it.
  TMsgDlg(EMsgDlgType type, const std::string& msg, const std::string& info,
          TMsgDlgButtons buttons);
  ~TMsgDlg() override;

  // The buttons of the set bits, in ascending bit order; a button's control id is
  // kButtonIdBase + its bit.
  const std::vector<HWND>& Buttons() const { return FButtons; }
  HWND MessageMemo() const { return Control(kMemoId); }
  bool MessageScrolls() const { return FScrolls; }
  int InitWidth() const { return FInitWidth; }

  // Caption, modal result and key roles of one bit of the set.
  struct TButtonKind {
    const char* Caption;
    int Result;
    bool Default;
    bool Escape;
  };
  static TButtonKind ButtonKind(int bit, TMsgDlgButtons buttons);

  static constexpr int kMemoId = 200;
  static constexpr int kIconId = 201;
  static constexpr int kButtonIdBase = 300;
  static constexpr UINT_PTR kCaretTimer = 1;

 protected:
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnCommand(int id, int code, HWND control) override;
  bool OnKey(const MSG& message) override;
  void OnClose() override;
  void OnFirstShow() override;
  HWND InitialFocus() const override;

 private:
  struct TLayout;
  TLayout LayoutMessage(std::wstring& shown) const;
  void PrepareButtons(int top);
  void PrepareIcon(int topHeight);
  int Scaled(int length) const;
  void HideCarets();
  void PressEscape();

  std::string FMsg;
  std::string FInfo;
  EMsgDlgType FDlgType;
  TMsgDlgButtons FBtns;
  int FInitWidth = 0;
  bool FScrolls = false;
  int FDpi = 96;
  std::vector<HWND> FButtons;
  std::vector<int> FResults;  // beside FButtons
  int FEscapeIndex = -1;
  int FDefaultIndex = -1;
};

}  // namespace olm::ui::win32
