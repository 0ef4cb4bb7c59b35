/*
 * Runs the service inside a Qt application, with Qt's event loop behind platform::IMainLoop.
 * RunWithTray builds the application, loop, tray icon and PIN prompt, then hands control to
 * RunQuillService together with a callback that puts the hint on the icon. Work given to Watch and
 * Post goes through Guarded, so its exceptions reach HandleLoopError instead of passing through
 * Qt's event dispatch.
 */
#include "quill/ui/qt_tray_host.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

#include "platform/main_loop.h"
#include "quill/service/quill_host.h"
#include "quill/ui/qt_pin_prompt.h"

namespace olm {

namespace {

// The main loop over Qt's event loop; Post and Quit from any thread.
class TQtMainLoop final : public platform::IMainLoop {
 public:
  int Run() override { return QApplication::exec(); }
  void Quit(int code) override {
    // Set before the exit is queued, so QuitRequested is true at once, even while Run is still
    // handling earlier events.
    FQuit = true;
    // Queued, so that a Quit before Run still ends the loop once it runs.
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  }
  bool QuitRequested() const override { return FQuit; }
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  void WaitEvents(std::chrono::milliseconds maxWait) override {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, static_cast<int>(maxWait.count()));
  }
  void Watch(platform::TWaitable waitable, std::function<void()> onReadable) override {
    auto notifier = std::make_unique<QSocketNotifier>(waitable.Native, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [work = std::move(onReadable)] { Guarded(work); });
    // One notifier per descriptor: watching the same one again destroys the earlier notifier, and
    // its callback with it.
    FNotifiers[waitable.Native] = std::move(notifier);
  }
  void Unwatch(platform::TWaitable waitable) override { FNotifiers.erase(waitable.Native); }
  void Post(std::function<void()> work) override {
    QMetaObject::invokeMethod(qApp, [work = std::move(work)] { Guarded(work); }, Qt::QueuedConnection);
  }

 private:
  static void Guarded(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      platform::HandleLoopError(std::current_exception());
    }
  }

  std::atomic<bool> FQuit{false};
  std::map<std::intptr_t, std::unique_ptr<QSocketNotifier>> FNotifiers;
};

// The service's 16×16 icon: a quill nib on a dark blue disc.
QIcon ServiceIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1F, 0x4E, 0x8C));
  // No outline for the disc: a pen would draw past the 16-pixel square.
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(0, 0, 16, 16);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(4, 12, 12, 4);
  painter.drawLine(4, 12, 6, 12);
  return QIcon(pixmap);
}

}  // namespace

int RunWithTray(const TQuillOptions& options, int& argc, char** argv) {
  // Declared first so that it is destroyed last: the pixmap, the tray icon and the prompt's
  // windows need a living application.
  QApplication app(argc, argv);
  // Otherwise closing the PIN window, when it is the last one open, would end the service.
  QApplication::setQuitOnLastWindowClosed(false);
  TQtMainLoop loop;
  QSystemTrayIcon tray(ServiceIcon());
  ui::TQtPinPrompt pinPrompt;
  return RunQuillService(
      options, loop,
      [&](const std::string& hint) {
        tray.setToolTip(QString::fromStdString(hint));
        if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();
      },
      &pinPrompt);
}

}  // namespace olm
