/*
 * Builds the modal window that reports a failed server operation and turns the user's choice into
 * an integer result. The constructor first creates the widgets and then fills them from the error
 * data, parsing the server's answer as XML where it can, to get a list line for each error it
 * reports. The window opens collapsed to the bare list; a toggle brings up the tab bar with the
 * further texts and swaps between two remembered heights. The answer buttons, Escape and the close
 * button end in done(), whose code the modal loop hands back to the caller.
 */
#include "updater/ui/qt/error_dlg.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/app_identity.h"
#include "common/strings.h"
#include "common/variant.h"
#include "common/xml_node.h"
#include "updater/ui/qt/clipboard.h"
#include "updater/ui/qt/qt_text.h"

namespace olm::ui {

namespace {

constexpr int kTitleHeight = 44;
constexpr int kIconWidth = 40;
constexpr int kErrorButtonsHeight = 35;
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 240;
constexpr int kPictureSize = 24;
constexpr int kMinItemHeight = 24;
constexpr int kItemPadding = 6;
// Positions of the pages in FPgsData. They must follow the order of the addTab calls in
// BuildLayout, because SetExpanded addresses the pages by these numbers.
constexpr int kTabError = 0;
constexpr int kTabDetails = 1;
constexpr int kTabResponse = 2;

// Falls back to 1024 by 768 when Qt reports no primary screen, so that the size and position
// arithmetic still has a rectangle to work with.
QRect ScreenArea() {
  const QScreen* screen = QApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QPushButton* MakeButton(const QString& caption, const char* name, int width, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedSize(width, 23);
  // An auto-default button would become the default on getting the focus; without that, Enter
  // stays with the button that Fill chooses.
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* MakeMemo(const char* name, bool border, QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);  // both scroll bars as needed
  if (!border) memo->setFrameShape(QFrame::NoFrame);
  return memo;
}

// The picture of an item: bit 0 of its flags marks an error that may be ignored.
QIcon ItemPicture(const QStyle* style, int flags) {
  return style->standardIcon((flags & 1) ? QStyle::SP_MessageBoxWarning
                                         : QStyle::SP_MessageBoxCritical);
}

}  // namespace

int TNErrorDlg::ShowDlg(const TErrorDialogData& error) {
  const auto dialog = std::make_unique<TNErrorDlg>(error);
  return dialog->exec();
}

TNErrorDlg::TNErrorDlg(const TErrorDialogData& error)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("NErrorDlg"));
  // The widgets must exist before Fill, which writes into them through the member pointers.
  BuildLayout();
  Fill(error);
}

TNErrorDlg::~TNErrorDlg() = default;

void TNErrorDlg::BuildLayout() {
  setMinimumSize(kMinWidth, kMinHeight);
  const QRect area = ScreenArea();
  // A third of the free screen area, but not below the minimum: 1920 by 1080 gives 640 by 360,
  // while 1024 by 768 gives 400 (a third is 341) by 256.
  resize(std::max(kMinWidth, area.width() / 3), std::max(kMinHeight, area.height() / 3));
  move(area.center() - QPoint(width() / 2, height() / 2));

  auto* panTitle = new QFrame(this);
  panTitle->setObjectName(QStringLiteral("panTitle"));
  panTitle->setFixedHeight(kTitleHeight);
  FImgIcon = new QLabel(panTitle);
  FImgIcon->setObjectName(QStringLiteral("imgIcon"));
  FImgIcon->setFixedWidth(kIconWidth);
  FImgIcon->setAlignment(Qt::AlignCenter);
  FPanTitleMsg = new QLabel(panTitle);
  FPanTitleMsg->setObjectName(QStringLiteral("panTitleMsg"));
  FPanTitleMsg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* titleRow = new QHBoxLayout(panTitle);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(12);
  titleRow->addWidget(FImgIcon);
  titleRow->addWidget(FPanTitleMsg, 1);
  auto* bevel = new QFrame(this);  // the soft bevel along the title's bottom edge
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);

  FPgsData = new QTabWidget(this);
  FPgsData->setObjectName(QStringLiteral("pgsData"));
  // The pages are made without a parent; addTab below hands them to the tab widget, which owns
  // them from then on.
  auto* tabError = new QWidget;
  tabError->setObjectName(QStringLiteral("tabError"));
  FTrvData = new QListWidget(tabError);
  FTrvData->setObjectName(QStringLiteral("trvData"));
  FTrvData->setFrameShape(QFrame::NoFrame);
  FTrvData->setWordWrap(true);
  FTrvData->setTextElideMode(Qt::ElideNone);
  FTrvData->setIconSize(QSize(kPictureSize, kPictureSize));
  // Long messages wrap instead of scrolling sideways, so the line's height has to come from
  // ItemHeight.
  FTrvData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  (new QVBoxLayout(tabError))->addWidget(FTrvData);
  tabError->layout()->setContentsMargins(0, 0, 0, 0);
  auto* tabDetails = new QWidget;
  tabDetails->setObjectName(QStringLiteral("tabDetails"));
  FEdtAltMsg = MakeMemo("edtAltMsg", false, tabDetails);
  (new QVBoxLayout(tabDetails))->addWidget(FEdtAltMsg);
  tabDetails->layout()->setContentsMargins(0, 0, 0, 0);
  auto* tabResponse = new QWidget;
  tabResponse->setObjectName(QStringLiteral("tabResponse"));
  FEdtResponse = MakeMemo("edtResponse", true, tabResponse);
  (new QVBoxLayout(tabResponse))->addWidget(FEdtResponse);
  tabResponse->layout()->setContentsMargins(0, 0, 0, 0);
  FPgsData->addTab(tabError, QStringLiteral("Ошибка"));
  FPgsData->addTab(tabDetails, QStringLiteral("Подробно"));
  FPgsData->addTab(tabResponse, QStringLiteral("Ответ сервера"));
  // The filter gives both memos Ctrl+A, see eventFilter.
  for (QPlainTextEdit* memo : {FEdtAltMsg, FEdtResponse}) memo->installEventFilter(this);
  FTrvData->installEventFilter(this);  // its own copy of the current line gives way

  auto* panButons = new QWidget(this);
  panButons->setObjectName(QStringLiteral("panButons"));
  panButons->setFixedHeight(kErrorButtonsHeight);
  FBtnDetails = MakeButton(QStringLiteral("<<"), "btnDetails", 59, panButons);
  FBtnYes = MakeButton(QStringLiteral("Да"), "btnYes", 90, panButons);
  FBtnYesToAll = MakeButton(QStringLiteral("Да для всех"), "btnYesToAll", 90, panButons);
  FBtnCancel = MakeButton(QStringLiteral("Нет"), "btnCancel", 90, panButons);
  auto* buttonRow = new QHBoxLayout(panButons);
  buttonRow->setContentsMargins(6, 6, 6, 6);
  buttonRow->setSpacing(6);
  buttonRow->addWidget(FBtnDetails);
  buttonRow->addStretch(1);
  buttonRow->addWidget(FBtnYes);
  buttonRow->addWidget(FBtnYesToAll);
  buttonRow->addWidget(FBtnCancel);
  connect(FBtnDetails, &QPushButton::clicked, this, [this] { ToggleDetails(); });
  // done() closes the window and makes its argument the result of exec(), which ShowDlg returns
  // unchanged.
  connect(FBtnYes, &QPushButton::clicked, this, [this] { done(kErrorDialogYes); });
  connect(FBtnYesToAll, &QPushButton::clicked, this, [this] { done(kErrorDialogYesToAll); });
  connect(FBtnCancel, &QPushButton::clicked, this, [this] { done(kErrorDialogNo); });

  auto* copy = new QAction(QStringLiteral("Копировать в буфер обмена"), this);
  copy->setObjectName(QStringLiteral("actCopyInfo"));
  copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  // With the window context the shortcut does not need the focus on the dialog itself, but it is
  // active only once addAction has attached the action to the dialog.
  copy->setShortcutContext(Qt::WindowShortcut);
  connect(copy, &QAction::triggered, this, [this] { CopyInfo(); });
  addAction(copy);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(panTitle);
  layout->addWidget(bevel);
  auto* middle = new QVBoxLayout;
  middle->setContentsMargins(4, 4, 4, 0);
  middle->addWidget(FPgsData);
  layout->addLayout(middle, 1);
  layout->addWidget(panButons);
}

void TNErrorDlg::Fill(const TErrorDialogData& error) {
  setWindowTitle(Q(AppIdentity().AppTitle));
  // The collapsed height is unknown until the user first expands the window, hence 0; the expanded
  // one starts at a third of the screen.
  FDetails_H = {0, ScreenArea().height() / 3};
  FCanIgnore = error.CanIgnore;
  FCanIgnoreAll = error.CanIgnoreAll;
  FAltMsg = error.AltMessage;
  FResponse = error.ResponseData;
  SetExpanded(false);

  FPanTitleMsg->setText(QString::fromUtf8(FCanIgnore ? kTitleIgnorable : kTitle));
  FImgIcon->setPixmap(style()
                          ->standardIcon(FCanIgnore ? QStyle::SP_MessageBoxQuestion
                                                    : QStyle::SP_MessageBoxCritical)
                          .pixmap(32, 32));
  FBtnYes->setVisible(FCanIgnore);
  FBtnYesToAll->setVisible(FCanIgnore && FCanIgnoreAll);
  if (FCanIgnore) {
    FBtnYes->setDefault(true);
  } else {
    // With nothing to decide the one remaining button only acknowledges, yet it still returns
    // kErrorDialogNo.
    FBtnCancel->setText(QStringLiteral("OK"));
    FBtnCancel->setDefault(true);
  }

  // The server's answer: its error list when it is XML with one, else the message.
  TXMLNode root;
  if (!FResponse.empty()) {
    try {
      root = ParseXMLRoot(FResponse);
    } catch (const std::exception&) {
      root = TXMLNode();  // not XML: shown as plain text
    }
  }
  // Used when the message comes from the error itself and not from the server's list: bit 0 then
  // follows CanIgnore and selects the warning picture.
  const int ownFlags = FCanIgnore ? 1 : 0;
  TXMLNode list;
  if (root) {
    // Shows the XML as the parsed tree writes it, not the bytes that arrived.
    FEdtResponse->setPlainText(Q(root.Xml()));
    if (FindChild(root, "ERROR-LIST", list)) {
      for (const TXMLNode& item : ChildElements(list)) {
        // Each entry has its own flags, so one list can mix ignorable and fatal pictures; 0, the
        // critical picture, is the default for flags that give no number.
        TVariant flags;
        GetAttr(item, "flags", flags);
        AddItem(VarToStr(GetChildCDATA(item, "MESSAGE")), VarToIntDef(flags, 0));
      }
    } else {
      AddItem(error.Message, ownFlags);
    }
  } else {
    FEdtResponse->setPlainText(Q(FResponse));
    AddItem(error.Message, ownFlags);
  }
  FEdtAltMsg->setPlainText(DisplayText(FAltMsg));
}

void TNErrorDlg::AddItem(const std::string& text, int flags) {
  auto* item = new QListWidgetItem(ItemPicture(style(), flags), DisplayText(text), FTrvData);
  item->setData(kFlagsRole, flags);
  // The line shows the text after DisplayText; the text as received is kept beside it, because
  // CopyInfo copies that one.
  item->setData(kTextRole, Q(text));
  item->setSizeHint(QSize(0, ItemHeight(item->text())));
}

int TNErrorDlg::ItemHeight(const QString& text) const {
  // The text's share of the line: the viewport less the 24 pixel picture and 12 pixels of spacing,
  // so 632 leaves 596. The floor of 50 keeps the wrapping sensible while the list has no real
  // width yet.
  const int width = std::max(50, FTrvData->viewport()->width() - kPictureSize - 12);
  const QFontMetrics metrics(FTrvData->font());
  const int textHeight =
      metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
  // A text 16 pixels high would need 22 with the padding and is raised to 24; one of 32 gets 38.
  return std::max(kMinItemHeight, textHeight + kItemPadding);
}

void TNErrorDlg::FitList() {
  // The pending layout is applied first, since the wrapping depends on the viewport's real width.
  if (layout()) layout()->activate();
  int sum = 0;
  for (int i = 0; i < FTrvData->count(); ++i) {
    QListWidgetItem* item = FTrvData->item(i);
    item->setSizeHint(QSize(0, ItemHeight(item->text())));
    sum += item->sizeHint().height();
  }
  const int letter = QFontMetrics(font()).boundingRect(QLatin1Char('W')).height();
  const int wanted = std::max(sum + kItemPadding, 3 * letter);
  const int surplus = FTrvData->viewport()->height() - wanted;
  // Only shrinks, never grows. With three lines of 24 the list wants 78; a viewport of 250 leaves
  // 172 to spare, so a window 360 high would go to 188 and is held at the minimum of 240.
  if (surplus > 0) resize(width(), std::max(minimumHeight(), height() - surplus));
}

// The tab bar's own hidden flag is the state, so there is no second field to keep in step. Unlike
// isVisible(), it is also right before the window is shown.
bool TNErrorDlg::Expanded() const { return !FPgsData->tabBar()->isHidden(); }

void TNErrorDlg::SetExpanded(bool expanded) {
  FPgsData->tabBar()->setHidden(!expanded);
  if (!expanded) {
    FPgsData->setCurrentIndex(kTabError);
    FBtnDetails->setText(QStringLiteral("<<"));
    return;
  }
  // A page without content is not offered, and the raw answer also needs developer mode. Without
  // an alternative message the error page stays in front.
  const bool details = !FAltMsg.empty();
  const bool response = IsDeveloperMode() && !FResponse.empty();
  FPgsData->setTabVisible(kTabDetails, details);
  FPgsData->setTabVisible(kTabResponse, response);
  FPgsData->setCurrentIndex(details ? kTabDetails : kTabError);
  FBtnDetails->setText(QStringLiteral(">>"));
  if (QWidget* first = details ? static_cast<QWidget*>(FEdtAltMsg) : FTrvData) first->setFocus();
}

void TNErrorDlg::ToggleDetails() {
  const bool expand = !Expanded();
  // The height being left must be stored before the switch, under the state it belongs to.
  // Collapsed at 240, expanding stores 240 in slot 0 and applies slot 1; if the user then
  // stretches the window to 500, collapsing stores 500 and returns to 240.
  FDetails_H[expand ? 0 : 1] = height();
  SetExpanded(expand);
  const int remembered = FDetails_H[expand ? 1 : 0];
  if (remembered > 0) resize(width(), remembered);
  CentreVertically();
}

void TNErrorDlg::CentreVertically() {
  const QRect area = ScreenArea();
  // The frame's height includes the title bar, so the whole window is centred; the horizontal
  // position stays where the user put it.
  const int outer = frameGeometry().height();
  move(x(), area.top() + (area.height() - outer) / 2);
}

void TNErrorDlg::CopyInfo() {
  std::string text;
  for (int i = 0; i < FTrvData->count(); ++i) {
    if (i > 0) text += "\r\r";
    text += S(FTrvData->item(i)->data(kTextRole).toString());
  }
  // Two list lines A and B with the alternative message C give A, B and C separated by two
  // carriage returns each. Going through TNClipboard adds the locale mark.
  TNClipboard::SetText(text + "\r\r" + FAltMsg);
}

void TNErrorDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once, for instance after being minimised; fitting it again
  // would undo the size the user gave it.
  if (FFitted) return;
  FFitted = true;
  FitList();
}

// Escape and the close button arrive here. QDialog's own version would end with its Rejected code,
// which is not one of the dialog's answers.
void TNErrorDlg::reject() { done(kErrorDialogNo); }

bool TNErrorDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Returning true keeps the key from the list, which would otherwise copy just its current
    // line.
    if (watched == FTrvData && key->key() == Qt::Key_C &&
        key->modifiers() == Qt::ControlModifier) {
      CopyInfo();
      return true;
    }
    // The cast fails for the list, so Ctrl+A there goes on to the normal handling; the modifiers
    // must be Ctrl alone.
    if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
      if (auto* memo = qobject_cast<QPlainTextEdit*>(watched)) {
        memo->selectAll();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace olm::ui
