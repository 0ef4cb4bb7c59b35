#include "tests/updater/ui/qt/qt_test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/app_identity.h"
#include "platform/main_loop.h"

namespace olm::test {

namespace {

int gArgc = 1;
char gArg0[] = "updater_ui_qt_tests";
char* gArgv[] = {gArg0, nullptr};

QtMessageHandler gPreviousHandler = nullptr;

// The offscreen platform warns about every window it cannot size by hints.
void QuietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  if (gPreviousHandler)
    gPreviousHandler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

ui::TQtRuntime& QtRuntime() {
  // Never destroyed: the application may not end after Qt's own globals at exit.
  static ui::TQtRuntime* runtime = nullptr;
  if (!runtime) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a display only when asked for
    gPreviousHandler = qInstallMessageHandler(QuietOffscreenWarnings);
    runtime = new ui::TQtRuntime(gArgc, gArgv);
  }
  return *runtime;
}

void WhenModalShown(std::function<void(QWidget*)> action) {
  auto* poll = new QTimer(qApp);
  const QDeadlineTimer deadline(10000);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      poll->stop();
      poll->deleteLater();
      action(modal);
    } else if (deadline.hasExpired()) {
      poll->stop();
      poll->deleteLater();
      ADD_FAILURE() << "no modal window came up";
    }
  });
  poll->start();
}

void SaveScreenshot(QWidget* window, const std::string& name) {
  const char* custom = std::getenv("OLM_SCREENSHOT_DIR");
  const QString folder = QString::fromUtf8(custom && *custom ? custom : OLM_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QString file = folder + QLatin1Char('/') + QString::fromStdString(name) + ".png";
  EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    platform::MainLoop().WaitEvents(std::chrono::milliseconds(10));
  }
  return true;
}

void TQtTest::SetUp() {
  QtRuntime();
  AppIdentity().AppTitle = "Обновление клиентской части";
}

void TQtTest::TearDown() {
  // Nothing a test left open may leak into the next one.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->hide();
}

}  // namespace olm::test

// The font configuration library keeps a cache that it never frees; it is not ours
// to report under the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
