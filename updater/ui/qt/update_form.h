#pragma once
// The interactive update form: the user chooses the update kind and its folders,
// sees the components of the client and starts an update with OK. Closing the form
// ends the program.
//
// Threads: main thread only. The update runs inside the OK handler; the window
// stays responsive through the message processing of the controller and engines.

#include <QWidget>

#include "updater/ui/update_form_port.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;

namespace olm::ui {

class TQtUserInterface;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // Fills the form from the actions' choice and resource list (FormCreate);
  // raises for a malformed list. `actions` must outlive the form.
  explicit TMainForm(IUpdateFormActions& actions, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Edits and their labels follow the radio buttons.
  void aclPropertyUpdate();
  // Enables OK when a component is checked and the chosen kind has what it needs.
  void OkActionUpdate();
  // Stores the choice, connects when needed, runs the update, closes after success.
  void OkActionExecute();
  void CancelActionExecute();

  int CountChecked() const { return FCountChecked; }
  QRadioButton* cmbShare() const { return FCmbShare; }
  QRadioButton* cmbCORBA() const { return FCmbCORBA; }
  QRadioButton* cmbExPathes() const { return FCmbExPathes; }
  QLineEdit* edtPath() const { return FEdtPath; }
  QLineEdit* edtExPathes() const { return FEdtExPathes; }
  QLabel* lblPath() const { return FLblPath; }
  QLabel* lblExPathes() const { return FLblExPathes; }
  QListWidget* lstList() const { return FLstList; }
  QPushButton* btnOK() const { return FBtnOK; }
  QPushButton* btnCancel() const { return FBtnCancel; }

  static constexpr char kCaption[] = "Обновление клиентской части";
  static constexpr char kConnectAppServerFailed[] = "Не удалось подключиться к серверу приложения. ";
  static constexpr char kConnectUpdateServerFailed[] = "Не удалось подключиться к серверу обновлений.";

 signals:
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildLayout();
  void FormCreate();
  void LoadComponents();
  void lstListClickCheck(QListWidgetItem* item);
  void UpdateActions();
  TUpdateKind ChosenKind() const;

  IUpdateFormActions& FActions;
  int FCountChecked = 0;

  QGroupBox* FGrpType = nullptr;
  QRadioButton* FCmbShare = nullptr;
  QLabel* FLblPath = nullptr;
  QLineEdit* FEdtPath = nullptr;
  QRadioButton* FCmbCORBA = nullptr;
  QRadioButton* FCmbExPathes = nullptr;
  QLabel* FLblExPathes = nullptr;
  QLineEdit* FEdtExPathes = nullptr;
  QButtonGroup* FKinds = nullptr;
  QGroupBox* FGrpList = nullptr;
  QListWidget* FLstList = nullptr;
  QPushButton* FBtnOK = nullptr;
  QPushButton* FBtnCancel = nullptr;
};

// Start-up with the form: shows it as the main window of `ui` and runs the main
// loop until the form closes (or something else ends the loop). Returns the loop's
// exit code. Raises what FormCreate raises.
int RunUpdateForm(IUpdateFormActions& actions, TQtUserInterface& ui);

}  // namespace olm::ui
