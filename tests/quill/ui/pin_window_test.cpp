// The real PIN window, offscreen: a signature with the PIN-protected key on a
// request thread opens it on the main thread with the page's origin, the owner and
// the item count; typing the PIN and pressing OK makes the signature, Cancel and
// the service's end refuse it. The confirmed window is saved as a picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "quill/crypto/tiv_crypto_lib.h"
#include "quill/crypto/tiv_crypto_procs.h"
#include "quill/ui/pin_dlg.h"
#include "quill/ui/qt_pin_prompt.h"
#include "tests/quill/crypto/crypto_test_support.h"

// fontconfig keeps its caches until the process ends (as in the updater's window
// tests); they are not ours to report under the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace olm::test {
namespace {

constexpr const char* kOrigin = "https://budget.example.test";

int gArgc = 1;
char gArg0[] = "quill_ui_tests";
char* gArgv[] = {gArg0, nullptr};

// The offscreen platform warns about every window it cannot size or raise.
void QuietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) || message.contains(QLatin1String("raise()"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void EnsureApplication() {
  // Never destroyed: the application may not end after Qt's own globals at exit.
  static QApplication* app = nullptr;
  if (app == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a display only when asked for
    qInstallMessageHandler(QuietOffscreenWarnings);
    app = new QApplication(gArgc, gArgv);
  }
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

ui::TPinDlg* OpenPinWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = dynamic_cast<ui::TPinDlg*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
  return nullptr;
}

// Runs `action` with the PIN window as soon as it is up. The window runs its own
// modal loop, so the check is a timer of the event loop, not a wait of the test.
void WhenPinWindowShown(std::function<void(ui::TPinDlg*)> action) {
  auto* poll = new QTimer(qApp);
  const QDeadlineTimer deadline(20000);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, action = std::move(action)] {
    ui::TPinDlg* dialog = OpenPinWindow();
    if (dialog == nullptr && !deadline.hasExpired()) return;
    poll->stop();
    poll->deleteLater();
    if (dialog == nullptr)
      ADD_FAILURE() << "the PIN window did not come up";
    else
      action(dialog);
  });
  poll->start();
}

// One Sign with the PIN key on a request thread, as the service makes it.
class TSigningRequest {
 public:
  TSigningRequest(IPinPrompt& prompt, std::size_t items) {
    FThread = std::thread([this, &prompt, items] {
      try {
        const TSignSettings settings{"PKCS7_SIGN=1", "PKCS7_INCLUDE_CERTIFICATE=1", "HASH_ALG_ID=1.2.643.7.1.1.2.2"};
        TKeyConsent consent(&prompt, kOrigin, items);
        FSignature = NewSignProc(&settings)->Sign(
            Data(), CreateCertificateInfo(ReadBytes(ProvisionedFolder() / "user2012pin.pem")), true, &consent);
      } catch (const std::exception& e) {
        FError = e.what();
      }
      FDone = true;
    });
  }
  ~TSigningRequest() {
    if (FThread.joinable()) FThread.join();
  }
  // Waits (keeping the windows alive) until the request has ended.
  bool Finish() {
    const bool done = WaitFor([this] { return FDone.load(); });
    if (done) FThread.join();
    return done;
  }
  static TBytes Data() { return ToBytes("Платёжное поручение № 17\n"); }
  const TBytes& Signature() const { return FSignature; }
  const std::string& Error() const { return FError; }

 private:
  std::thread FThread;
  std::atomic<bool> FDone{false};
  TBytes FSignature;
  std::string FError;
};

class TPinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProvisionedFolder();
    EnsureApplication();
  }
  ui::TQtPinPrompt FPrompt;
};

TEST_F(TPinWindowTest, TheTypedPinConfirmedWithOkSigns) {
  WhenPinWindowShown([](ui::TPinDlg* dialog) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Сервис ЭП ОЛМ"));
    EXPECT_EQ(dialog->OriginText(), QString::fromUtf8(kOrigin));
    EXPECT_EQ(dialog->OwnerText(), QString::fromUtf8(kPinOwner));
    EXPECT_EQ(dialog->RequestText(), QStringLiteral("Подписать документы: 3"));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("PinEdit"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("OkButton"));
    ASSERT_TRUE(edit != nullptr && ok != nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(ok->isEnabled());  // nothing typed yet
    QTest::keyClicks(edit, QString::fromUtf8(kTestPin));
    EXPECT_TRUE(ok->isEnabled());
    QDir().mkpath(QStringLiteral(OLM_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(OLM_SCREENSHOT_DIR "/quill-pin.png")));
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  TSigningRequest request(FPrompt, 3);
  ASSERT_TRUE(request.Finish());
  EXPECT_EQ(request.Error(), "");
  ASSERT_FALSE(request.Signature().empty());
  TTempDir dir;
  WriteBytes(dir / "sig.p7s", request.Signature());
  WriteBytes(dir / "content.bin", TSigningRequest::Data());
  std::string output;
  EXPECT_EQ(RunShell("openssl cms -engine gost -verify -binary -inform DER -in '" + (dir / "sig.p7s").string() +
                         "' -content '" + (dir / "content.bin").string() + "' -CAfile '" +
                         (ProvisionedFolder() / "ca.pem").string() + "' -purpose any -out /dev/null",
                     &output),
            0)
      << output;
}

TEST_F(TPinWindowTest, CancelAndTheServicesEndRefuseTheSignature) {
  {
    WhenPinWindowShown([](ui::TPinDlg* dialog) {
      QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("PinEdit")), QStringLiteral("1234"));
      QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CancelButton")), Qt::LeftButton);
    });
    TSigningRequest request(FPrompt, 1);
    ASSERT_TRUE(request.Finish());
    EXPECT_NE(request.Error().find("отменён пользователем"), std::string::npos) << request.Error();
    EXPECT_TRUE(request.Signature().empty());
  }
  {
    WhenPinWindowShown([this](ui::TPinDlg*) { FPrompt.Close(); });  // the service ends while the window is open
    TSigningRequest request(FPrompt, 1);
    ASSERT_TRUE(request.Finish());
    EXPECT_NE(request.Error().find("отменён пользователем"), std::string::npos) << request.Error();
    ASSERT_TRUE(WaitFor([] { return OpenPinWindow() == nullptr; }));
  }
  // After the end nobody is asked any more.
  TSigningRequest late(FPrompt, 1);
  ASSERT_TRUE(late.Finish());
  EXPECT_NE(late.Error().find("отменён пользователем"), std::string::npos) << late.Error();
}

}  // namespace
}  // namespace olm::test
