/*
 * Shows messages and questions in two ways: through Qt's standard message box with Russian
 * captions, and through a hand-laid window that sizes itself to its text. Both take a set of
 * button bits and return the result code of the button pressed. The hand-laid window is computed
 * in its constructor in a fixed order: the message sets the width and the top panel's height, the
 * buttons may widen the window, then the total height follows and the icon is centred last. Once
 * shown, it computes its height again, and a timer keeps the text carets hidden.
 */
#include "updater/ui/qt/msg_dlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <memory>

#include "common/app_identity.h"
#include "common/strings.h"
#include "platform/exception.h"
#include "updater/ui/qt/qt_text.h"

namespace olm::ui {

namespace {

// Designed sizes of the window.
constexpr int kDesignClientWidth = 429;
constexpr int kDesignClientHeight = 188;
constexpr int kTopHeight = 60;
constexpr int kMsgButtonsHeight = 27;
constexpr int kIconPanelWidth = 42;
constexpr int kMemoPadding = 4;  // the memo's distance from the edges of its panel
constexpr int kMemoMargin = 2;   // the memo's left and right text margins
constexpr int kBaseDpi = 120;    // button lengths are designed for this density
constexpr int kMsgIconSize = 32;

// The part of the client width that is not the memo's.
constexpr int kNonMemoWidth = kIconPanelWidth + 2 * kMemoPadding;

// Confirmation, like a value outside the enumeration, ends at the question mark.
QStyle::StandardPixmap IconOf(EMsgDlgType type) {
  switch (type) {
    case EMsgDlgType::Warning:
      return QStyle::SP_MessageBoxWarning;
    case EMsgDlgType::Error:
      return QStyle::SP_MessageBoxCritical;
    case EMsgDlgType::Information:
      return QStyle::SP_MessageBoxInformation;
    case EMsgDlgType::Confirmation:
      break;
  }
  return QStyle::SP_MessageBoxQuestion;
}

QMessageBox::Icon MessageBoxIconOf(EMsgDlgType type) {
  switch (type) {
    case EMsgDlgType::Warning:
      return QMessageBox::Warning;
    case EMsgDlgType::Error:
      return QMessageBox::Critical;
    case EMsgDlgType::Information:
      return QMessageBox::Information;
    case EMsgDlgType::Confirmation:
      break;
  }
  return QMessageBox::Question;
}

// The standard dialog's buttons of the set, with their captions and results.
struct TStandardButton {
  TMsgDlgButtons Bit;
  QMessageBox::StandardButton Button;
  const char* Caption;
  int Result;
};
// The table's order is the order in which MsgBox adds the buttons. mbtn::All is missing because
// QMessageBox has no standard button for it; MsgBox adds that one by hand.
constexpr TStandardButton kStandardButtons[] = {
    {mbtn::Yes, QMessageBox::Yes, "Да", mr::Yes},
    {mbtn::No, QMessageBox::No, "Нет", mr::No},
    {mbtn::OK, QMessageBox::Ok, "OK", mr::OK},
    {mbtn::Cancel, QMessageBox::Cancel, "Отмена", mr::Cancel},
    {mbtn::Abort, QMessageBox::Abort, "Прервать", mr::Abort},
    {mbtn::Retry, QMessageBox::Retry, "Повторить", mr::Retry},
    {mbtn::Ignore, QMessageBox::Ignore, "Пропустить", mr::Ignore},
    {mbtn::NoToAll, QMessageBox::NoToAll, "Нет для всех", mr::NoToAll},
    {mbtn::YesToAll, QMessageBox::YesToAll, "Да для всех", mr::YesToAll},
    {mbtn::Help, QMessageBox::Help, "Справка", mr::None},
    {mbtn::Close, QMessageBox::Close, "Закрыть", mr::Close},
};

// Measures the text, with a wrapWidth of 0 meaning no wrapping beyond the text's own line breaks.
// A quarter of INT_MAX stands for unlimited and leaves room for adding to coordinates without
// overflow.
QSize TextSize(const QFontMetrics& metrics, const QString& text, int wrapWidth) {
  const int flags = wrapWidth > 0 ? Qt::TextWordWrap : 0;
  const int width = wrapWidth > 0 ? wrapWidth : INT_MAX / 4;
  return metrics.boundingRect(QRect(0, 0, width, INT_MAX / 4), flags, text).size();
}

// The text must not be empty, since back() has no meaning there; PrepareMessage returns before the
// call in that case.
bool EndsWithPunctuation(const std::string& text) {
  const char last = text.back();
  return last == '.' || last == '!' || last == '?';
}

}  // namespace

// Replaces %s and %d alike by the next argument's text, and %% by a percent sign: "%s: %d%%" with
// "a" and "5" gives "a: 5%". Inserted arguments are not scanned again, so a percent sign inside
// one stays as it is, and surplus arguments are ignored.
std::string FormatMessage(const std::string& format, const std::vector<std::string>& args) {
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      result += c;
      continue;
    }
    const char kind = format[i + 1];
    if (kind == '%') {
      result += '%';
      ++i;
    } else if ((kind == 's' || kind == 'd') && next < args.size()) {
      result += args[next++];
      ++i;
    } else {
      // An unknown letter or a placeholder without an argument stays in the text: only the percent
      // sign is written here, and the next round adds the letter.
      result += c;
    }
  }
  return result;
}

// ---- TDlg -------------------------------------------------------------------

int TDlg::MsgBox(const std::string& msg, EMsgDlgType type, TMsgDlgButtons buttons) {
  // An empty set would leave the user without a choice, so a question gets yes and no, and other
  // types get OK.
  if (buttons == 0)
    buttons = type == EMsgDlgType::Confirmation ? (mbtn::Yes | mbtn::No) : mbtn::OK;
  QMessageBox box(MessageBoxIconOf(type), Q(AppIdentity().AppTitle), DisplayText(msg));
  box.setObjectName(QStringLiteral("TDlg"));
  // Pairs each button with its result code, because exec() answers in QMessageBox's own codes. The
  // box owns the buttons, so the pointers hold until it is destroyed at the end of this method.
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (const TStandardButton& b : kStandardButtons) {
    if (!(buttons & b.Bit)) continue;
    QPushButton* button = box.addButton(b.Button);
    button->setText(QString::fromUtf8(b.Caption));
    results.emplace_back(button, b.Result);
  }
  if (buttons & mbtn::All) {
    QPushButton* all = box.addButton(QStringLiteral("Все"), QMessageBox::YesRole);
    results.emplace_back(all, mr::All);
  }
  box.exec();
  for (const auto& [button, result] : results)
    if (box.clickedButton() == button) return result;
  return mr::Cancel;  // closed without a button
}

int TDlg::MsgBox(const std::string& msg, const std::vector<std::string>& args, EMsgDlgType type,
                 TMsgDlgButtons buttons) {
  // Only this overload expands placeholders; in the plain one a percent sign is ordinary text.
  return MsgBox(FormatMessage(msg, args), type, buttons);
}

bool TDlg::Confirm(const std::string& msg, bool cancelButton) {
  TMsgDlgButtons buttons = mbtn::Yes | mbtn::No;
  if (cancelButton) buttons |= mbtn::Cancel;
  switch (MsgBox(msg, EMsgDlgType::Confirmation, buttons)) {
    case mr::Yes:
    case mr::OK:
      return true;
    // A Cancel result raises EAbort instead of returning, however MsgBox came to it, so that
    // callers need not tell "no" from "stop" by a return value.
    case mr::Cancel:
      throw EAbort();
    default:
      return false;
  }
}

bool TDlg::Confirm(const std::string& msg, const std::vector<std::string>& args,
                   bool cancelButton) {
  return Confirm(FormatMessage(msg, args), cancelButton);
}

// ---- TMsgDlg ----------------------------------------------------------------

TMsgDlg::TButtonKind TMsgDlg::ButtonKind(int bit, TMsgDlgButtons buttons) {
  // With an abort button in the set, Escape belongs to it, so the two "Нет" buttons give up their
  // claim.
  const bool hasAbort = (buttons & mbtn::Abort) != 0;
  switch (bit) {
    case 0:
      return {"Да", mr::Yes, true, false};
    case 1:
      // Bits 1 and 3 share both caption and result: a caller of this window sees mr::Cancel for
      // either.
      return {"Нет", mr::Cancel, false, !hasAbort};
    case 2:
      return {"\xD0\x9E" "K", mr::OK, true, false};  // Cyrillic О, Latin K
    case 3:
      return {"Нет", mr::Cancel, false, !hasAbort};
    case 4:
      return {"Отмена", mr::Abort, false, true};
    case 5:
      return {"Повторить", mr::Retry, false, false};
    case 6:
      return {"Игнорировать", mr::Ignore, false, false};
    case 7:
      return {"Все", mr::All, false, false};
    case 8:
      return {"Нет для всех", mr::NoToAll, false, false};
    case 9:
      return {"Да для всех", mr::YesToAll, false, false};
    case 11:
      return {"Закрыть", mr::Close, false, false};
    default:
      return {"", mr::None, false, false};
  }
}

int TMsgDlg::ShowDlg(EMsgDlgType type, QWidget* /*sender*/, const std::string& msg,
                     const std::string& info, TMsgDlgButtons buttons) {
  // Without owner, as the sender's window may be the one being blocked.
  const auto dialog = std::make_unique<TMsgDlg>(type, msg, info, buttons);
  return dialog->exec();
}

int TMsgDlg::ShowWarning(QWidget* sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(EMsgDlgType::Warning, sender, msg, {}, buttons);
}

int TMsgDlg::ShowInformation(QWidget* sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(EMsgDlgType::Information, sender, msg, {}, buttons);
}

TMsgDlg::TMsgDlg(EMsgDlgType type, const std::string& msg, const std::string& info,
                 TMsgDlgButtons buttons)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FMsg(msg),
      FInfo(info),
      FDlgType(type),
      FBtns(buttons),
      FPnlTop(new QWidget(this)),
      FPnlIcon(new QWidget(FPnlTop)),
      FPnlMsg(new QWidget(FPnlTop)),
      FPnlInfoBtns(new QWidget(FPnlTop)),
      FPnlButtons(new QWidget(this)),
      FPnlInfo(new QWidget(this)),
      FMemMsg(new QPlainTextEdit(FPnlMsg)),
      FMemInfo(new QPlainTextEdit(FPnlInfo)),
      FTmr(new QTimer(this)) {
  setObjectName(QStringLiteral("MsgDlg"));
  FPnlTop->setObjectName(QStringLiteral("pnlTop"));
  FPnlIcon->setObjectName(QStringLiteral("pnlIcon"));
  FPnlMsg->setObjectName(QStringLiteral("pnlMsg"));
  FPnlInfoBtns->setObjectName(QStringLiteral("pnlInfoBtns"));
  FPnlButtons->setObjectName(QStringLiteral("pnlButtons"));
  FPnlInfo->setObjectName(QStringLiteral("pnlInfo"));
  FMemMsg->setObjectName(QStringLiteral("memMsg"));
  FMemInfo->setObjectName(QStringLiteral("memInfo"));

  // 1-2: the system's font; the panels carry no frames; the information parts are
  // hidden (every caller passes an empty AInfo).
  setFont(QApplication::font("QMessageBoxLabel"));
  // A provisional size: PrepareMessage reads the panel widths derived from it, and FitHeight
  // replaces the height.
  resize(kDesignClientWidth, kDesignClientHeight);
  FPnlInfo->hide();
  FPnlInfoBtns->hide();
  // Without buttons the row is hidden and FitHeight reserves no space for it; Escape and the close
  // button still end the dialog.
  FPnlButtons->setVisible(FBtns != 0);
  FPnlTop->setGeometry(0, 0, kDesignClientWidth, kTopHeight);
  FPnlIcon->setGeometry(0, 0, kIconPanelWidth, kTopHeight);
  FPnlMsg->setGeometry(kIconPanelWidth, 0, kDesignClientWidth - kIconPanelWidth, kTopHeight);

  for (QPlainTextEdit* memo : {FMemMsg, FMemInfo}) {
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    // Without the document's own margin the text takes just the space that PrepareMessage measured
    // for it.
    memo->document()->setDocumentMargin(0);
    memo->setBackgroundRole(QPalette::Window);
    memo->viewport()->setBackgroundRole(QPalette::Window);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::NoFocus);  // Enter reaches the default button
  }
  FMemMsg->setContentsMargins(kMemoMargin, 0, kMemoMargin, 0);

  // The order matters: each step reads the geometry the ones before it have set.
  PrepareMessage();
  PrepareButtons();
  FitHeight();
  PrepareIcon();

  // 7-8: caption, centre of the screen, the sound of the type.
  setWindowTitle(Q(AppIdentity().AppTitle));
  // The user cannot resize the window; FitHeight has to lift this lock before it can change the
  // height.
  setFixedSize(size());
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  QApplication::beep();

  // Twice a second the carets are hidden again, in case something has given a memo its cursor
  // back.
  FTmr->setInterval(500);
  connect(FTmr, &QTimer::timeout, this, [this] { HideCarets(); });
  FTmr->start();
  HideCarets();
}

TMsgDlg::~TMsgDlg() = default;

// Converts a design length to the screen's density, rounding down: at 96 dpi 70 becomes 56, 10
// becomes 8 and 8 becomes 6, while at 120 dpi lengths stay unchanged.
int TMsgDlg::Scaled(int length) const { return length * logicalDpiX() / kBaseDpi; }

bool TMsgDlg::MessageScrolls() const {
  // The policy doubles as the state: the constructor turns the bar off and PrepareMessage turns it
  // on when the text is cut in height.
  return FMemMsg->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void TMsgDlg::PrepareMessage() {
  std::string text = Trim(FMsg);
  const int memoTop = kMemoPadding;
  // The top margin moves the text down inside the memo's area of the panel.
  auto placeMemo = [&](int topMargin) {
    // The memo is sized from the panel, so the panel must have its final geometry before this is
    // called.
    FMemMsg->setGeometry(kMemoPadding, memoTop + topMargin, FPnlMsg->width() - 2 * kMemoPadding,
                         FPnlMsg->height() - 2 * kMemoPadding - topMargin);
  };
  // An empty message keeps the design width and the minimum panel height.
  if (text.empty()) {
    placeMemo(0);
    return;
  }
  // The message is shown as a sentence: "Готово" becomes "Готово.", while a text ending in a full
  // stop, exclamation or question mark is left alone.
  if (!EndsWithPunctuation(text)) text += '.';
  const QString shown = DisplayText(text);
  FMemMsg->setPlainText(shown);

  const QFontMetrics metrics(FMemMsg->font());
  const QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry()
                                                     : QRect(0, 0, 1024, 768);
  const QRect workArea = QApplication::primaryScreen()
                             ? QApplication::primaryScreen()->availableGeometry()
                             : screen;
  const int memoClientHeight = kTopHeight - 2 * kMemoPadding;
  // A screen 1920 wide gives 960 less the 50 pixels of icon panel and padding, so 910.
  const int limit = screen.width() / 2 - kNonMemoWidth;  // half the screen, as memo width

  QSize textSize = TextSize(metrics, shown, 0);
  // Short means that the unwrapped text is narrower than the limit and lower than the 52 pixels
  // the memo has inside the 60 pixel panel. A text 200 wide then gets a window of 200 + 4 + 50 + 2
  // = 256.
  if (textSize.width() < limit && textSize.height() < memoClientHeight) {
    // A short message: the window fits the text, which stands in the middle.
    int clientWidth = textSize.width() + 2 * kMemoMargin + kNonMemoWidth + 2;
    resize(clientWidth, height());
    FPnlTop->setGeometry(0, 0, clientWidth, kTopHeight);
    FPnlMsg->setGeometry(kIconPanelWidth, 0, clientWidth - kIconPanelWidth, kTopHeight);
    FMemMsg->setLineWrapMode(QPlainTextEdit::NoWrap);
    FMemMsg->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    FMemMsg->setPlainText(shown);
    // Centres the text vertically: at 16 pixels high the margin is (60 - 16) / 2 - 4 = 18, which
    // puts the memo at 22. A text too tall for that gets no margin.
    placeMemo(std::max(0, (kTopHeight - textSize.height()) / 2 - memoTop));
    return;
  }

  textSize = TextSize(metrics, shown, limit);
  const int frameExtra = frameGeometry().height() - height();
  const int buttonsHeight = FBtns != 0 ? kMsgButtonsHeight : 0;
  // The whole window should take about a third of the work area. With 1040 pixels, a button row
  // and no frame height that leaves 346 - 27 - 10 = 309 for the text.
  const int maxHeight = workArea.height() / 3 - buttonsHeight - frameExtra - 10;
  if (textSize.height() > maxHeight) {
    // The text is cut to the limit and scrolls. The bar's width is added to the window, otherwise
    // it would narrow the lines and wrap them differently from the measurement.
    textSize.setHeight(maxHeight);
    FMemMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    textSize.setWidth(textSize.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  }
  const int clientWidth = textSize.width() + kNonMemoWidth + 10;
  // The panel grows by what does not fit: a text 120 high exceeds 52 by 68, so the panel becomes
  // 128 and the memo, less its padding, 120 again.
  const int topHeight = kTopHeight + std::max(0, textSize.height() - memoClientHeight);
  resize(clientWidth, height());
  FPnlTop->setGeometry(0, 0, clientWidth, topHeight);
  FPnlMsg->setGeometry(kIconPanelWidth, 0, clientWidth - kIconPanelWidth, topHeight);
  FMemMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  placeMemo(0);
}

void TMsgDlg::PrepareButtons() {
  // The local height hides the widget's method of that name, which is why the resize further down
  // writes QDialog::height(). At 96 dpi the buttons are 27 - 6 = 21 high and start at 3.
  const int height = kMsgButtonsHeight - Scaled(8);
  const int top = (kMsgButtonsHeight - height) / 2;
  const int gap = Scaled(10);
  const QFontMetrics metrics(font());
  int total = 0;
  bool haveDefault = false;
  // Ascending bits give the order from left to right; bits above 11 are ignored.
  for (int bit = 0; bit < 16; ++bit) {
    if (!(FBtns & (1u << bit)) || bit > 11) continue;
    const TButtonKind kind = ButtonKind(bit, FBtns);
    auto* button = new QPushButton(QString::fromUtf8(kind.Caption), FPnlButtons);
    button->setObjectName(QStringLiteral("btn%1").arg(bit));
    // Short captions get the common minimum width, longer ones their text plus a margin.
    const int width =
        std::max(Scaled(70), metrics.horizontalAdvance(button->text()) + Scaled(10));
    button->setGeometry(0, top, width, height);
    const int result = kind.Result;
    if (result != mr::None) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    // The first candidate wins, so with bits 0 and 2 both set Enter presses "Да".
    if (kind.Default && !haveDefault) {
      button->setDefault(true);
      haveDefault = true;
    }
    // The first button that accepts Escape keeps it, except that bit 4 takes it over.
    if (kind.Escape && (!FEscapeButton || bit == 4)) FEscapeButton = button;
    FButtons.push_back(button);
    total += width;
  }
  if (FButtons.empty()) return;
  // Three buttons of 56 with gaps of 8 make 184, and a gap at either end asks for a window of at
  // least 200.
  total += gap * static_cast<int>(FButtons.size() - 1);
  // The row must hold its buttons, however short the message.
  const int clientWidth = std::max(width(), total + 2 * gap);
  if (clientWidth != width()) {
    // The message panel and the memo grow by the same amount as the window, so that a centred
    // short text stays in the middle.
    const int extra = clientWidth - width();
    resize(clientWidth, QDialog::height());
    FPnlTop->resize(clientWidth, FPnlTop->height());
    FPnlMsg->resize(FPnlMsg->width() + extra, FPnlMsg->height());
    FMemMsg->resize(FMemMsg->width() + extra, FMemMsg->height());
  }
  // Centres the row: 184 in a window of 200 starts at 8, which puts the three buttons at 8, 72 and
  // 136.
  int left = (clientWidth - total) / 2;
  for (QPushButton* button : FButtons) {
    button->move(left, top);
    left += button->width() + gap;
  }
}

void TMsgDlg::FitHeight() {
  // isVisibleTo asks whether the row would show along with the dialog; isVisible() would be false
  // here during construction, when the dialog itself is not shown yet.
  const int buttonsHeight = FPnlButtons->isVisibleTo(this) ? kMsgButtonsHeight : 0;
  const int clientHeight = FPnlTop->height() + buttonsHeight;
  FPnlButtons->setGeometry(0, FPnlTop->height(), width(), kMsgButtonsHeight);
  if (clientHeight != height()) {
    // The fixed size is a minimum and maximum in one, and resize() would be held to it. A visible
    // window is locked again below; during construction the constructor does it afterwards.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width(), clientHeight);
    if (isVisible()) setFixedSize(size());
  }
}

void TMsgDlg::PrepareIcon() {
  auto* icon = new QLabel(FPnlIcon);
  icon->setObjectName(QStringLiteral("imgIcon"));
  icon->setPixmap(style()->standardIcon(IconOf(FDlgType)).pixmap(kMsgIconSize, kMsgIconSize));
  // At 96 dpi this is 5 + 4 = 9. Vertically the icon is centred on the top panel, so the message
  // must have set that panel's height already.
  const int left = (kIconPanelWidth - kMsgIconSize) / 2 + Scaled(5);
  icon->setGeometry(left, (FPnlTop->height() - kMsgIconSize) / 2, kMsgIconSize, kMsgIconSize);
  // The icon panel still has its first height of 60; left so, it would clip an icon centred on a
  // taller message.
  FPnlIcon->resize(kIconPanelWidth, FPnlTop->height());
}

void TMsgDlg::HideCarets() {
  FMemMsg->setCursorWidth(0);
  FMemInfo->setCursorWidth(0);
}

void TMsgDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Clicking the button gives its own result, mr::Abort for instance, where QDialog's handling
    // of Escape would go through reject() and give mr::Cancel.
    if (FEscapeButton)
      FEscapeButton->click();
    else
      done(mr::Cancel);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMsgDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Once the window is up, its height is computed again and its width recorded.
  QTimer::singleShot(0, this, [this] {
    // The zero timer runs this after the show event has been handled; with the dialog as its
    // context it is dropped if the dialog is gone by then.
    FitHeight();
    FInitWidth = width();
  });
}

// The window's close button ends here with mr::Cancel, also when an abort button is present and
// Escape would give mr::Abort.
void TMsgDlg::reject() { done(mr::Cancel); }

bool TMsgDlg::event(QEvent* event) {
  // Activation hides the carets at once instead of waiting up to half a second for the timer.
  if (event->type() == QEvent::WindowActivate) HideCarets();
  return QDialog::event(event);
}

}  // namespace olm::ui
