#include "updater/ui/qt/qt_main_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace olm::ui {

namespace {

// Nothing may escape into Qt's dispatcher: errors go to the loop's error handler.
void Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    platform::HandleLoopError(std::current_exception());
  }
}

}  // namespace

TQtMainLoop::TQtMainLoop() = default;

TQtMainLoop::~TQtMainLoop() = default;  // FContext deletes the notifiers

int TQtMainLoop::Run() {
  if (!FQuit.load()) {
    QEventLoop loop;
    QEventLoop* outer = FLoop;
    FLoop = &loop;
    loop.exec();
    FLoop = outer;
  }
  FQuit = false;  // the loop can run again
  return FExitCode.load();
}

void TQtMainLoop::Quit(int code) {
  FExitCode = code;
  FQuit = true;
  QMetaObject::invokeMethod(&FContext, [this] { ExitRunningLoop(); }, Qt::QueuedConnection);
}

void TQtMainLoop::ExitRunningLoop() {
  if (FLoop && FQuit.load()) FLoop->exit(FExitCode.load());
}

void TQtMainLoop::ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TQtMainLoop::WaitEvents(std::chrono::milliseconds maxWait) {
  if (maxWait.count() <= 0) {
    ProcessEvents();
    return;
  }
  // The timer's event ends the wait when nothing else arrives in time.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(maxWait);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TQtMainLoop::Watch(platform::TWaitable waitable, std::function<void()> onReadable) {
  Unwatch(waitable);
  auto* notifier = new QSocketNotifier(waitable.Native, QSocketNotifier::Read, &FContext);
  QObject::connect(notifier, &QSocketNotifier::activated, &FContext,
                   [callback = std::move(onReadable)] { Guarded(callback); });
  FWatches[waitable.Native] = notifier;
}

void TQtMainLoop::Unwatch(platform::TWaitable waitable) {
  const auto it = FWatches.find(waitable.Native);
  if (it == FWatches.end()) return;
  // The callback may unwatch its own descriptor: delete the notifier later.
  it->second->setEnabled(false);
  it->second->deleteLater();
  FWatches.erase(it);
}

void TQtMainLoop::Post(std::function<void()> work) {
  QMetaObject::invokeMethod(&FContext, [w = std::move(work)] { Guarded(w); },
                            Qt::QueuedConnection);
}

}  // namespace olm::ui
