/*
 * Shows the update settings, keeps the OK button in step with them and runs the update from it.
 * Construction builds the widgets, loads the saved choice and the component list, and then
 * computes what is enabled. Later changes to a radio button, a path or a check mark lead to
 * UpdateActions, which derives everything again from the widgets and FCountChecked. OK stores the
 * choice, connects to the server if that kind needs it, runs the controller and closes the form.
 * Closing emits Closed, which RunUpdateForm turns into the end of the main loop.
 */
#include "updater/ui/qt/update_form.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/message_box.h"
#include "common/xml_dom.h"
#include "platform/main_loop.h"
#include "updater/ui/qt/qt_text.h"
#include "updater/ui/qt/qt_user_interface.h"

namespace olm::ui {

namespace {

constexpr int kFormClientWidth = 507;
constexpr int kFormClientHeight = 206;
constexpr int kCheckedRole = Qt::UserRole;  // the check state last counted


std::string MessageOf(const std::exception& error) {
  if (const auto* n = dynamic_cast<const ENError*>(&error)) return n->Msg();
  return error.what();
}

bool IsChecked(const QListWidgetItem* item) { return item->checkState() == Qt::Checked; }

}  // namespace

// The order matters: FormCreate fills widgets that BuildLayout made, and its changes already fire
// the connected signals. The last UpdateActions is still needed, because setting an unchanged text
// emits nothing and the components are counted after the texts are set.
TMainForm::TMainForm(IUpdateFormActions& actions, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), FActions(actions) {
  BuildLayout();
  FormCreate();
  UpdateActions();
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildLayout() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setFixedSize(kFormClientWidth, kFormClientHeight);

  FGrpType = new QGroupBox(QStringLiteral("Тип обновления"), this);
  FGrpType->setObjectName(QStringLiteral("grpType"));
  FGrpType->setGeometry(8, 8, 252, 162);
  FCmbShare = new QRadioButton(QStringLiteral("Общая папка"), FGrpType);
  FCmbShare->setObjectName(QStringLiteral("cmbShare"));
  FCmbShare->setGeometry(12, 20, 232, 18);
  FLblPath = new QLabel(QStringLiteral("Полный путь"), FGrpType);
  FLblPath->setObjectName(QStringLiteral("lblPath"));
  FLblPath->setGeometry(30, 39, 210, 16);
  // This text lasts only until FormCreate, which puts the loaded path here even when that is
  // empty.
  FEdtPath = new QLineEdit(QStringLiteral("\\\\olmserver\\ClientUpdater"), FGrpType);
  FEdtPath->setObjectName(QStringLiteral("edtPath"));
  FEdtPath->setGeometry(30, 55, 210, 22);
  FLblPath->setBuddy(FEdtPath);
  FCmbCORBA = new QRadioButton(QStringLiteral("Удаленное соединение"), FGrpType);
  FCmbCORBA->setObjectName(QStringLiteral("cmbCORBA"));
  FCmbCORBA->setGeometry(12, 81, 232, 18);
  FCmbExPathes = new QRadioButton(QStringLiteral("Расширенный список"), FGrpType);
  FCmbExPathes->setObjectName(QStringLiteral("cmbExPathes"));
  FCmbExPathes->setGeometry(12, 100, 232, 18);
  FLblExPathes = new QLabel(QStringLiteral("Список путей"), FGrpType);
  FLblExPathes->setObjectName(QStringLiteral("lblExPathes"));
  FLblExPathes->setGeometry(30, 118, 210, 16);
  FEdtExPathes = new QLineEdit(FGrpType);
  FEdtExPathes->setObjectName(QStringLiteral("edtExPathes"));
  FEdtExPathes->setGeometry(30, 134, 210, 22);
  FLblExPathes->setBuddy(FEdtExPathes);

  // One group: at most one kind is checked (none at first).
  FKinds = new QButtonGroup(this);
  // The button ids are the TUpdateKind values, which lets FormCreate find the button for a stored
  // kind by number.
  FKinds->addButton(FCmbShare, static_cast<int>(TUpdateKind::Share));
  FKinds->addButton(FCmbCORBA, static_cast<int>(TUpdateKind::Server));
  FKinds->addButton(FCmbExPathes, static_cast<int>(TUpdateKind::Extended));

  FGrpList = new QGroupBox(QStringLiteral("Компоненты"), this);
  FGrpList->setObjectName(QStringLiteral("grpList"));
  FGrpList->setGeometry(268, 8, 231, 162);
  FLstList = new QListWidget(FGrpList);
  FLstList->setObjectName(QStringLiteral("lstList"));
  FLstList->setGeometry(8, 20, 215, 134);

  FBtnOK = new QPushButton(QStringLiteral("OK"), this);
  FBtnOK->setObjectName(QStringLiteral("btnOK"));
  FBtnOK->setGeometry(338, 176, 75, 25);
  // Qt gives default buttons their Enter behaviour only in dialogs; in this plain QWidget
  // keyPressEvent supplies it.
  FBtnOK->setDefault(true);
  FBtnOK->setToolTip(QStringLiteral("Принять изменения"));
  FBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  FBtnCancel->setObjectName(QStringLiteral("btnCancel"));
  FBtnCancel->setGeometry(424, 176, 75, 25);

  connect(FBtnOK, &QPushButton::clicked, this, [this] { OkActionExecute(); });
  connect(FBtnCancel, &QPushButton::clicked, this, [this] { CancelActionExecute(); });
  // Switching kinds toggles two buttons and so calls this twice, which does no harm because
  // nothing is accumulated.
  connect(FKinds, &QButtonGroup::idToggled, this, [this] { UpdateActions(); });
  connect(FEdtPath, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
  connect(FEdtExPathes, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
}

void TMainForm::FormCreate() {
  const TUpdateChoice choice = FActions.LoadChoice();
  FCountChecked = 0;
  // A stored number without a button yields null, and then no kind is selected.
  if (QAbstractButton* kind = FKinds->button(choice.Kind)) kind->setChecked(true);
  FEdtPath->setText(Q(choice.Path));
  FEdtExPathes->setText(Q(choice.ExPathes));
  LoadComponents();
  // Connected only after loading, since filling the list emits itemChanged as well. A required
  // component would otherwise be counted by the handler and again by LoadComponents.
  connect(FLstList, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { lstListClickCheck(item); });
}

// The components of the resource list, without the updater itself; required ones
// are checked and cannot be unchecked.
void TMainForm::LoadComponents() {
  FLstList->clear();
  const TDOMElement root = LoadDOMElement(FActions.ResourceList(), true);
  // The exception leaves the constructor, so the form is not shown.
  if (!root) {
    const ENError error("Ошибка в описании ресурсов", -1);
    LogError(error);
    throw error;
  }
  const TDOMElement container = FindChildElement(root, "RESOURCE");
  for (TDOMElement resource = FindChildElement(container, "RESOURCE"); resource;
       resource = NextSameNameElement(resource)) {
    const pugi::xml_node node = resource.Pugi();
    if (std::string_view(node.attribute("NAME").value()) == "UPDATER") continue;
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(QString::fromUtf8(node.attribute("CAPTION").value()), FLstList);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    if (std::string_view(node.attribute("REQUIRED").value()) == "1") {
      item->setCheckState(Qt::Checked);
      item->setFlags(Qt::NoItemFlags);
      // Required items form a floor for the count: with two of them it starts at 2 and clicks on
      // other items cannot take it lower.
      ++FCountChecked;
    }
    // Without this starting value the first click could not be told from other changes of the
    // item.
    item->setData(kCheckedRole, IsChecked(item));
  }
}

// Keeps FCountChecked right although itemChanged reports every kind of change. Ticking an item
// finds true against a stored false; setData then emits itemChanged again, but that nested call
// sees equal values and returns, so the count rises by exactly 1.
void TMainForm::lstListClickCheck(QListWidgetItem* item) {
  const bool checked = IsChecked(item);
  if (checked == item->data(kCheckedRole).toBool()) return;  // some other change
  item->setData(kCheckedRole, checked);
  FCountChecked += checked ? 1 : -1;
  UpdateActions();
}

void TMainForm::UpdateActions() {
  aclPropertyUpdate();
  OkActionUpdate();
}

void TMainForm::aclPropertyUpdate() {
  FEdtPath->setEnabled(FCmbShare->isChecked());
  FLblPath->setEnabled(FEdtPath->isEnabled());
  FEdtExPathes->setEnabled(FCmbExPathes->isChecked());
  FLblExPathes->setEnabled(FEdtExPathes->isEnabled());
}

// With no component checked, OK stays off whatever the kind. The share and extended kinds also
// need a text that is not empty, though its content is not examined here; the server kind needs no
// text.
void TMainForm::OkActionUpdate() {
  bool enabled = false;
  if (FCountChecked < 1)
    enabled = false;
  else if (FCmbShare->isChecked() && !FEdtPath->text().isEmpty())
    enabled = true;
  else if (FCmbCORBA->isChecked())
    enabled = true;
  else if (FCmbExPathes->isChecked() && !FEdtExPathes->text().isEmpty())
    enabled = true;
  FBtnOK->setEnabled(enabled);
}

TUpdateKind TMainForm::ChosenKind() const {
  if (FCmbShare->isChecked()) return TUpdateKind::Share;
  if (FCmbCORBA->isChecked()) return TUpdateKind::Server;
  if (FCmbExPathes->isChecked()) return TUpdateKind::Extended;
  return TUpdateKind::None;
}

void TMainForm::OkActionExecute() {
  // Comes before the update because RunUpdateController receives neither kind nor paths from here.
  // Both paths are passed on, whichever kind is chosen.
  FActions.StoreChoice({static_cast<int>(ChosenKind()), S(FEdtPath->text()), S(FEdtExPathes->text())});

  FBtnOK->setEnabled(false);
  // However the handler ends: the cursor comes back, OK is enabled again.
  struct TRestore {
    TMainForm* Form;
    ~TRestore() {
      Form->FBtnOK->setEnabled(true);
      // Has the last word over the line above: if the path was cleared in the meantime, OK ends up
      // disabled.
      Form->UpdateActions();
    }
  } restore{this};
  const TBusyCursor busy;

  // An active connection is reused, so a retry after a failed update does not connect again.
  if (FCmbCORBA->isChecked() && !FActions.ServerActive()) {
    try {
      FActions.OpenServerAndLoadParams();
    } catch (const std::exception& error) {
      const std::string prefix =
          FActions.NamesUpdateServer() ? kConnectUpdateServerFailed : kConnectAppServerFailed;
      AppMessageBox(prefix + "\r\r" + MessageOf(error), mb::ICONERROR);
      return;  // the user may choose another kind and try again
    }
  }
  try {
    FActions.RunUpdateController(true);
  } catch (const std::exception&) {
    return;  // the controller has shown the error; the form stays open
  }
  // Reached only when the controller returned without an exception.
  close();
}

void TMainForm::CancelActionExecute() { close(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // A refused close must not end the main loop, hence the check after the base class has decided.
  if (event->isAccepted()) emit Closed();
}

// Enter is OK (the default button), Escape is Cancel.
void TMainForm::keyPressEvent(QKeyEvent* event) {
  // The Enter key of the numeric keypad carries KeypadModifier, so that modifier is let through as
  // well.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Escape) {
      FBtnCancel->click();
      return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && FBtnOK->isEnabled()) {
      FBtnOK->click();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// The form lives on this stack frame, so the user interface must let go of it before returning.
// Closing the form gives exit code 0; if something else ends the loop, its code is returned.
int RunUpdateForm(IUpdateFormActions& actions, TQtUserInterface& ui) {
  TMainForm form(actions);
  QObject::connect(&form, &TMainForm::Closed, [] { platform::MainLoop().Quit(0); });
  ui.SetMainWindow(&form);
  form.show();
  const int code = platform::MainLoop().Run();
  ui.SetMainWindow(nullptr);
  return code;
}

}  // namespace olm::ui
