/*
 * Draws the status window of a job and lets it run in one of three ways: freely shown, in a nested
 * exec() loop, or in a blocking state where the caller's code goes on. FInModalLoop and FBlocking
 * tell these apart, and they decide what a button, the close box or CloseForm does: end the loop,
 * only record a result, or hide. Setters store their value and then redraw from the stored state.
 * The blocking state borrows TWindowBlocker for the other windows, so each BeginModalState needs
 * an EndModalState, which the destructor supplies at the latest.
 */
#include "updater/ui/qt/status_window.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>

#include "updater/ui/qt/qt_text.h"
#include "updater/ui/qt/window_blocker.h"

namespace olm::ui {

namespace {

constexpr int kStatusClientWidth = 471;
// The height of 141 splits into a button strip of 30 and 111 above it. The bar then starts at 111
// - 8 - 16 = 87, and the information line gets 87 - 8 - 19 = 60 pixels between caption and bar.
constexpr int kStatusClientHeight = 141;
constexpr int kBorder = 8;
constexpr int kCaptionHeight = 19;
constexpr int kBarHeight = 16;
constexpr int kStatusButtonsHeight = 30;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 20;

// `text` word-wrapped at `width`; when it needs more than `height`, the last line
// that fits ends in an ellipsis.
QString ElideWrapped(const QString& text, const QFont& font, int width, int height) {
  const QFontMetrics metrics(font);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QString shown;
  int used = 0;
  // Lines are joined without breaks, because the label wraps the result again by itself.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    const int lineHeight = metrics.lineSpacing();
    const QString part = text.mid(line.textStart(), line.textLength());
    // Asks whether one more line would still fit after this one. With a height of 60 and a line
    // spacing of 13, the fourth line (used = 39) gives 39 + 26 = 65, so it becomes the last and
    // takes the elided rest of the text.
    if (used + 2 * lineHeight > height && line.textStart() + line.textLength() < text.size()) {
      shown += metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      break;
    }
    shown += part;
    used += lineHeight;
  }
  layout.endLayout();
  return shown;
}

}  // namespace

TStatusForm::TStatusForm(uint32_t flags)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FLabCaption(new QLabel(this)),
      FLabInfo(new QLabel(this)),
      FProgressBar(new QProgressBar(this)),
      FBtnBackground(new QPushButton(QStringLiteral("Скрыть"), this)),
      FBtnCancel(new QPushButton(QStringLiteral("Отмена"), this)) {
  setObjectName(QStringLiteral("StatusForm"));
  setWindowTitle(QString::fromUtf8(kStatusFormTitle));
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);
  setFixedSize(kStatusClientWidth, kStatusClientHeight);

  const int infoBottom = kStatusClientHeight - kStatusButtonsHeight;
  const int innerWidth = kStatusClientWidth - 2 * kBorder;
  FLabCaption->setObjectName(QStringLiteral("labCaption"));
  FLabCaption->setText(QString::fromUtf8(kStatusInitialCaption));
  FLabCaption->setGeometry(kBorder, kBorder, innerWidth, kCaptionHeight);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->setGeometry(kBorder, infoBottom - kBorder - kBarHeight, innerWidth, kBarHeight);
  FProgressBar->setTextVisible(false);
  FLabInfo->setObjectName(QStringLiteral("labInfo"));
  FLabInfo->setWordWrap(true);
  FLabInfo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FLabInfo->setGeometry(kBorder, kBorder + kCaptionHeight, innerWidth,
                        FProgressBar->y() - kBorder - kCaptionHeight);

  FBtnCancel->setObjectName(QStringLiteral("btnCancel"));
  FBtnBackground->setObjectName(QStringLiteral("btnBackground"));
  const int buttonTop = infoBottom + (kStatusButtonsHeight - kButtonHeight) / 2;
  FBtnCancel->setGeometry(kStatusClientWidth - kBorder - kButtonWidth, buttonTop, kButtonWidth,
                          kButtonHeight);
  FBtnBackground->setGeometry(FBtnCancel->x() - kBorder - kButtonWidth, buttonTop, kButtonWidth,
                              kButtonHeight);
  FBtnCancel->setVisible((flags & kStatusCancelButton) != 0);
  FBtnBackground->setVisible((flags & kStatusBackgroundButton) != 0);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one of
  // them.
  FBtnCancel->setAutoDefault(false);
  FBtnBackground->setAutoDefault(false);
  connect(FBtnBackground, &QPushButton::clicked, this,
          [this] { ButtonPressed(kStatusResultBackground); });
  connect(FBtnCancel, &QPushButton::clicked, this, [this] { ButtonPressed(kStatusResultCancel); });

  ApplyProgress();
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

// The blocker outlives this form, so windows still blocked here would stay blocked.
TStatusForm::~TStatusForm() { EndModalState(); }

std::string TStatusForm::Caption() const { return S(FLabCaption->text()); }

void TStatusForm::SetCaption(const std::string& value) { FLabCaption->setText(Q(value)); }

void TStatusForm::SetInfo(const std::string& value) {
  // The full text is kept because the label holds only the shortened form, which cannot be elided
  // anew for another size.
  FInfo = value;
  ShowInfo();
}

void TStatusForm::ShowInfo() {
  FLabInfo->setText(
      ElideWrapped(DisplayText(FInfo), FLabInfo->font(), FLabInfo->width(), FLabInfo->height()));
}

void TStatusForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ShowInfo();
}

void TStatusForm::SetProgressMode(bool value) {
  FProgressMode = value;
  ApplyProgress();
}

void TStatusForm::SetMax(int value) {
  FMax = value;
  ApplyProgress();
}

void TStatusForm::SetPosition(int value) {
  FPosition = value;
  ApplyProgress();
}

// A range of 0..0 is Qt's busy animation; maximum and position are kept for when
// the bar shows progress again.
void TStatusForm::ApplyProgress() {
  if (FProgressMode) {
    // The range goes in first, since QProgressBar ignores a value outside its current range. A
    // maximum of 0 shows the busy animation in this mode too.
    FProgressBar->setRange(0, FMax);
    FProgressBar->setValue(FPosition);
  } else {
    FProgressBar->setRange(0, 0);
  }
}

// In the blocking state no loop waits for the result, so it is only recorded and the window stays
// up.
void TStatusForm::ButtonPressed(int result) {
  FModalResult = result;
  if (FInModalLoop)
    done(result);
  else if (!FBlocking)
    hide();  // shown without waiting: the window just goes
}

// Escape and the close box of a QDialog both arrive here. In the blocking state without a Cancel
// button nothing happens, and the window stays open.
void TStatusForm::reject() {
  if (FBtnCancel->isVisible() || FInModalLoop)
    ButtonPressed(kStatusResultCancel);
  else if (!FBlocking)
    hide();
}

int TStatusForm::ShowModalForm() {
  FModalResult = 0;
  // Must be set before exec(), so that buttons and CloseForm end the loop through done(), whose
  // argument exec() returns.
  FInModalLoop = true;
  const int result = exec();
  FInModalLoop = false;
  return result;
}

void TStatusForm::CloseForm() {
  if (FInModalLoop)
    ButtonPressed(kStatusResultClosed);
  else if (FBlocking)
    FModalResult = kStatusResultClosed;
  else
    hide();
}

void TStatusForm::BeginModalState() {
  // A repeated call must not block the windows again, because EndModalState releases each listed
  // window just once.
  if (FBlocking) {
    show();
    return;
  }
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  // Only windows visible at this moment are blocked, other status windows included; one opened
  // later stays usable.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = window->windowType();
    if (window == this || !window->isVisible() || type == Qt::Popup || type == Qt::ToolTip)
      continue;
    blocker.Block(window);
    FWindowList.emplace_back(window);
  }
  FBlocking = true;
  FModalResult = 0;
  blocker.EnterModal(this);
  show();
  raise();
  activateWindow();
}

void TStatusForm::EndModalState() {
  if (!FBlocking) return;
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  // A window destroyed in the meantime has a null pointer here, and the blocker has already
  // dropped its entry.
  for (const QPointer<QWidget>& window : FWindowList)
    if (window) blocker.Release(window);
  FWindowList.clear();
  FBlocking = false;
  blocker.LeaveModal(this);
}

TStatusFormAdapter::TStatusFormAdapter(uint32_t flags)
    : FForm(std::make_unique<TStatusForm>(flags)) {}

// In the blocking state this only records a result; the form's own destructor then releases the
// windows.
TStatusFormAdapter::~TStatusFormAdapter() { FForm->CloseForm(); }

void TStatusFormAdapter::Show() {
  FForm->show();
  FForm->raise();
}

void TStatusFormAdapter::unsetModal() {
  // The blocking state has to end first: while it lasts, CloseForm records a result instead of
  // hiding the window.
  FForm->EndModalState();
  FForm->CloseForm();
}

}  // namespace olm::ui
