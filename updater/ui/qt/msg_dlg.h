#pragma once
// Message dialogs: TDlg asks questions and shows messages in Qt's standard message
// box (a cancelled question ends the operation quietly); TMsgDlg is the program's
// own message window for the warnings and hints of a server result.
//
// Threads: main thread only. Every call creates, shows modally and frees its window.

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace olm::ui {

enum class EMsgDlgType { Warning, Error, Information, Confirmation };

// A button set: bit i stands for the button of row i of the table below.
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

// Modal results of the standard dialog (TDlg).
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
  static int MsgBox(const std::string& msg, EMsgDlgType type, TMsgDlgButtons buttons);
  static int MsgBox(const std::string& msg, const std::vector<std::string>& args,
                    EMsgDlgType type, TMsgDlgButtons buttons);
  // Yes (or OK) gives true; cancel (result 2) raises the silent abort EAbort;
  // anything else gives false.
  static bool Confirm(const std::string& msg, bool cancelButton);
  static bool Confirm(const std::string& msg, const std::vector<std::string>& args,
                      bool cancelButton);
};

class TMsgDlg : public QDialog {
  Q_OBJECT

 public:
  // The general form; shows modally and returns the modal result.
  static int ShowDlg(EMsgDlgType type, QWidget* sender, const std::string& msg,
                     const std::string& info, TMsgDlgButtons buttons);
  static int ShowWarning(QWidget* sender, const std::string& msg, TMsgDlgButtons buttons);
  static int ShowInformation(QWidget* sender, const std::string& msg, TMsgDlgButtons buttons);

  // Prepares the window (not shown); ShowDlg uses it, tests look at it.
  TMsgDlg(EMsgDlgType type, const std::string& msg, const std::string& info,
          TMsgDlgButtons buttons);
  ~TMsgDlg() override;

  // The button of a set bit, in ascending bit order.
  const std::vector<QPushButton*>& Buttons() const { return FButtons; }
  QPlainTextEdit* MessageMemo() const { return FMemMsg; }
  bool MessageScrolls() const;
  int InitWidth() const { return FInitWidth; }

  // Caption, modal result and Escape role of one bit of the set.
  struct TButtonKind {
    const char* Caption;
    int Result;
    bool Default;
    bool Escape;
  };
  static TButtonKind ButtonKind(int bit, TMsgDlgButtons buttons);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  // The window's close button answers 2.
  void reject() override;

 private:
  void PrepareMessage();
  void PrepareButtons();
  void PrepareIcon();
  void FitHeight();
  int Scaled(int length) const;
  void HideCarets();

  std::string FMsg;
  std::string FInfo;
  EMsgDlgType FDlgType;
  TMsgDlgButtons FBtns;
  int FInitWidth = 0;

  QWidget* FPnlTop;
  QWidget* FPnlIcon;
  QWidget* FPnlMsg;
  QWidget* FPnlInfoBtns;
  QWidget* FPnlButtons;
  QWidget* FPnlInfo;
  QPlainTextEdit* FMemMsg;
  QPlainTextEdit* FMemInfo;
  QTimer* FTmr;
  std::vector<QPushButton*> FButtons;
  QPushButton* FEscapeButton = nullptr;
};

}  // namespace olm::ui
