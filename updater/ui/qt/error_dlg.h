#pragma once
// The error dialog of a server error: the user ignores it once ("Да", 6), ignores
// every error of its kind ("Да для всех", 14) or gives up ("Нет", "OK", Escape or
// the close button: 2). It lists the error messages, and on demand shows the
// alternative message and, in developer mode, the server's raw answer.
//
// Threads: main thread only. Each ShowDlg creates, shows modally and frees a window.

#include <QDialog>
#include <array>
#include <string>

#include "updater/ui/ui_port.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace olm::ui {

class TNErrorDlg : public QDialog {
  Q_OBJECT

 public:
  static int ShowDlg(const TErrorDialogData& error);

  // Fills a new window from `data` (not shown); ShowDlg uses it, tests look at it.
  explicit TNErrorDlg(const TErrorDialogData& error);
  ~TNErrorDlg() override;

  // One line of the error list: its text and flags (bit 0: the second picture).
  static constexpr int kFlagsRole = Qt::UserRole;
  static constexpr int kTextRole = Qt::UserRole + 1;  // the text as it came

  bool Expanded() const;
  // The details toggle of the button "<<" / ">>".
  void ToggleDetails();
  // The clipboard gets the list's texts and the alternative message.
  void CopyInfo();
  // Shrinks the window so that the list is as high as its items need (at least
  // three text lines); called when the window is shown.
  void FitList();
  const std::array<int, 2>& DetailsHeights() const { return FDetails_H; }

  QListWidget* trvData() const { return FTrvData; }
  QTabWidget* pgsData() const { return FPgsData; }
  QPushButton* btnDetails() const { return FBtnDetails; }
  QPushButton* btnYes() const { return FBtnYes; }
  QPushButton* btnYesToAll() const { return FBtnYesToAll; }
  QPushButton* btnCancel() const { return FBtnCancel; }
  QLabel* panTitleMsg() const { return FPanTitleMsg; }
  QLabel* imgIcon() const { return FImgIcon; }

  static constexpr char kTitleIgnorable[] = "Ошибки при выполнении операции. Игнорировать?";
  static constexpr char kTitle[] = "Ошибки при выполнении операции.";

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void Fill(const TErrorDialogData& error);
  void AddItem(const std::string& text, int flags);
  void SetExpanded(bool expanded);
  void CentreVertically();
  int ItemHeight(const QString& text) const;

  bool FCanIgnore = true;
  bool FCanIgnoreAll = false;
  std::array<int, 2> FDetails_H{0, 0};  // collapsed, expanded; 0 keeps the height
  std::string FAltMsg;
  std::string FResponse;
  bool FFitted = false;

  QLabel* FImgIcon = nullptr;
  QLabel* FPanTitleMsg = nullptr;
  QTabWidget* FPgsData = nullptr;
  QListWidget* FTrvData = nullptr;
  QPlainTextEdit* FEdtAltMsg = nullptr;
  QPlainTextEdit* FEdtResponse = nullptr;
  QPushButton* FBtnDetails = nullptr;
  QPushButton* FBtnYes = nullptr;
  QPushButton* FBtnYesToAll = nullptr;
  QPushButton* FBtnCancel = nullptr;
};

}  // namespace olm::ui
