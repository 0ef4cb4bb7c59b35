/*
 * Keeps input away from blocked windows by filtering the events of the whole application. Block
 * and Release count per window, and the filter is installed only while at least one entry exists.
 * For each event the filter finds the top-level window of the receiver; if that is blocked,
 * presses are refused, closing is ignored and outside moves are undone. The list of modal forms
 * supplies the window to flash or activate instead.
 */
#include "updater/ui/qt/window_blocker.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>

namespace olm::ui {

TWindowBlocker& TWindowBlocker::Instance() {
  static TWindowBlocker* blocker = new TWindowBlocker;  // lives as long as the process
  return *blocker;
}

void TWindowBlocker::Block(QWidget* window) {
  TBlock& block = FBlocked[window];
  // A new entry starts at 0, so only the first block saves the geometry and connects to destroyed.
  // Destruction drops the entry whatever its count.
  if (block.Count++ == 0) {
    block.Geometry = window->geometry();
    connect(window, &QObject::destroyed, this, [this, window] {
      FBlocked.erase(window);
      UpdateFilter();
    });
  }
  UpdateFilter();
}

void TWindowBlocker::Release(QWidget* window) {
  const auto it = FBlocked.find(window);
  if (it == FBlocked.end()) return;
  if (--it->second.Count == 0) {
    // Otherwise a later Block of the same window would add a second handler.
    disconnect(window, &QObject::destroyed, this, nullptr);
    FBlocked.erase(it);
  }
  UpdateFilter();
}

int TWindowBlocker::BlockCount(const QWidget* window) const {
  const auto it = FBlocked.find(window);
  return it == FBlocked.end() ? 0 : it->second.Count;
}

void TWindowBlocker::EnterModal(QWidget* form) { FModalForms.emplace_back(form); }

void TWindowBlocker::LeaveModal(QWidget* form) {
  // Removes by pointer rather than from the end, so forms may leave in any order; entries of
  // destroyed forms go too.
  std::erase_if(FModalForms, [form](const QPointer<QWidget>& f) { return !f || f == form; });
}

void TWindowBlocker::UpdateFilter() {
  const bool wanted = !FBlocked.empty();
  if (wanted == FFiltering || !qApp) return;
  if (wanted)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
  FFiltering = wanted;
}

QWidget* TWindowBlocker::BlockedWindowOf(QObject* object) const {
  if (!object->isWidgetType()) return nullptr;
  // A click usually hits a child widget, while blocks are recorded for top-level windows.
  QWidget* window = static_cast<QWidget*>(object)->window();
  return FBlocked.count(window) ? window : nullptr;
}

QWidget* TWindowBlocker::ActiveForm() const {
  QWidget* active = QApplication::activeWindow();
  if (active && !FBlocked.count(active)) return active;
  for (auto it = FModalForms.rbegin(); it != FModalForms.rend(); ++it)
    if (*it && (*it)->isVisible()) return *it;
  return nullptr;
}

bool TWindowBlocker::eventFilter(QObject* watched, QEvent* event) {
  QWidget* blocked = BlockedWindowOf(watched);
  if (!blocked) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
      // With no form to point the user to, the click is let through.
      if (QWidget* active = ActiveForm()) {
        Refuse(active);
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonRelease:
      return ActiveForm() != nullptr;  // its press never arrived
    case QEvent::Close:
      if (FAllowClose > 0 || watched != blocked) return false;
      event->ignore();
      return true;
    case QEvent::Move:
    case QEvent::Resize:
      // Only spontaneous events come from the window system; the program's own geometry changes
      // are left alone.
      if (watched == blocked && event->spontaneous()) KeepGeometry(blocked);
      return false;
    case QEvent::WindowActivate:
      // Activated by the window manager: hand the activation back to the form.
      if (watched == blocked && event->spontaneous()) {
        if (QWidget* form = ActiveForm())
          QTimer::singleShot(0, form, [form] { form->activateWindow(); });
      }
      return false;
    default:
      return false;  // painting and everything else go on
  }
}

void TWindowBlocker::Refuse(QWidget* activeForm) {
  ++FRefusals;
  QApplication::beep();
  Flash(activeForm);
}

// Four flashes of the form at short intervals: its opacity drops and comes back,
// and the window manager is asked to draw attention to it.
void TWindowBlocker::Flash(QWidget* form) {
  // The alert lasts as long as the flashing: 2 * 4 * 75 = 600 ms.
  QApplication::alert(form, 2 * kFlashCount * kFlashIntervalMs);
  auto* timer = new QTimer(form);
  timer->setInterval(kFlashIntervalMs);
  auto steps = std::make_shared<int>(0);
  connect(timer, &QTimer::timeout, form, [form, timer, steps] {
    const int step = ++*steps;
    // Odd steps dim and even steps restore, so step 8 ends at full opacity.
    form->setWindowOpacity(step % 2 == 1 ? 0.6 : 1.0);
    if (step >= 2 * kFlashCount) {
      form->setWindowOpacity(1.0);
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// A move or resize that the window manager made is undone once it has been handled.
void TWindowBlocker::KeepGeometry(QWidget* window) {
  const auto it = FBlocked.find(window);
  if (it == FBlocked.end() || window->geometry() == it->second.Geometry) return;
  const QRect wanted = it->second.Geometry;
  // Deferred until the current event is finished; the timer is dropped if the window dies first.
  QTimer::singleShot(0, window, [window, wanted] {
    if (window->geometry() != wanted) window->setGeometry(wanted);
  });
}

}  // namespace olm::ui
