/*
 * Builds a fixed-size progress window and moves its bar one step for each status text. The
 * constructor lays out the widgets, centres the window and shows it without a modal loop, so the
 * caller's work goes on in the same thread. Both the constructor and SetStatus therefore run
 * pending events themselves to get the window drawn.
 */
#include "updater/ui/qt/prog_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/main_loop.h"
#include "updater/ui/qt/qt_text.h"

namespace olm::ui {

namespace {

constexpr int kProgIconSize = 32;
constexpr int kFormWidth = 420;

}  // namespace

TProgForm::TProgForm(const std::string& title, const std::string& status)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint),
      FStatusLabel(new QLabel(this)),
      FProgressBar(new QProgressBar(this)) {
  setObjectName(QStringLiteral("ProgForm"));
  setWindowTitle(Q(title.empty() ? kDesignCaption : title));

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("imgIcon"));
  icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(kProgIconSize, kProgIconSize));
  icon->setFixedSize(kProgIconSize + 8, kProgIconSize + 8);
  icon->setAlignment(Qt::AlignCenter);

  FStatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  FStatusLabel->setText(Q(status.empty() ? kDesignStatus : status));
  FStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FStatusLabel->setWordWrap(false);
  // 420 - 32 - 40 gives the text at least 348 pixels.
  FStatusLabel->setMinimumWidth(kFormWidth - kProgIconSize - 40);

  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->setRange(0, 100);
  FProgressBar->setValue(0);
  FProgressBar->setTextVisible(false);

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(FStatusLabel, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(FProgressBar);
  // The height comes from the layout's hint, so all widgets must be in place by now;
  // CentreOnScreen then relies on the final size.
  setFixedSize(kFormWidth, sizeHint().height());

  CentreOnScreen();
  show();
  raise();
  // show() leaves the painting to the event loop, which the caller may not reach for a while.
  platform::MainLoop().ProcessEvents();
}

TProgForm::~TProgForm() = default;

void TProgForm::CentreOnScreen() {
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

// The position survives as long as it fits the new range; a maximum below it makes Qt reset the
// bar.
void TProgForm::SetMax(int max) { FProgressBar->setMaximum(max); }

void TProgForm::SetStatus(const std::string& text) {
  // A full bar stays full while the texts go on changing: after SetMax(3), a fourth call leaves it
  // at 3.
  if (FProgressBar->value() < FProgressBar->maximum())
    FProgressBar->setValue(FProgressBar->value() + 1);
  FStatusLabel->setText(Q(text));
  repaint();
  // Handlers of other queued events run inside this call, so the caller's state must be consistent
  // before it reports a status.
  platform::MainLoop().ProcessEvents();
}

int TProgForm::Position() const { return FProgressBar->value(); }

int TProgForm::Max() const { return FProgressBar->maximum(); }

}  // namespace olm::ui
