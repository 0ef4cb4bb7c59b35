// The interactive path: the update form's OK, through this program's actions, opens
// the session, loads the parameters from the stand-in server, runs the update and
// reports it; Qt on the offscreen platform.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/ini_file.h"
#include "platform/exception.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/support/app_server_session.h"
#include "updater/app/startup_sequence.h"
#include "updater/app/update_controller.h"
#include "updater/app/update_form_actions.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_engine.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"
#include "updater/server/connection/connection_params.h"
#include "updater/server/nserver.h"
#include "updater/ui/qt/qt_runtime.h"
#include "updater/ui/qt/update_form.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

ui::TQtRuntime& Qt() {
  static int argc = 1;
  static char name[] = "updater_app_tests";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: freeing the application during exit crashes
  // in the platform plugin.
  static ui::TQtRuntime* runtime = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new ui::TQtRuntime(argc, argv);
  }();
  return *runtime;
}

// Accepts every modal message box that comes up, recording its text.
class TMessageAnswerer {
 public:
  TMessageAnswerer() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Texts.push_back(box->text().toStdString());
        box->accept();
      }
    });
    FTimer.start(10);
  }
  std::vector<std::string> Texts;

 private:
  QTimer FTimer;
};

class UpdateFormFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Qt();
    InitLogFolder();
    fs::create_directories(FClient);
    test::WriteFile(FReference / "lib.bpl", "new library");
    test::WriteFile(FClient / "old.bpl", "retired");
    FAppServerSession.Start(
        {{"update",
          {{"reference_folder", FReference.string()},
           {"resources",
            {{{"name", "CLIENT"}, {"caption", "Клиентское приложение"}, {"required", true},
              {"masks", {"*.bpl"}}}}},
           {"attributes", {{"client_update_type_default", "2"}}}}}},
        false);
    FAppServer = &FAppServerSession.Server();
    // The form reads and stores the process-wide parameters.
    TUpdaterParams::Init();
    FContext = std::make_unique<TUpdateContext>(TUpdateContext{
        ClientFolderText(FClient.string()), UpdaterParams(), FServer, ui::UI(), RealFileOps(), FLine});
  }
  void TearDown() override {
    FContext.reset();
    TUpdaterTransaction::GlobalFreeInstance();
    TUpdaterParams::Done();
  }

  test::TTempDir FRoot;
  fs::path FClient = FRoot / "client";
  fs::path FReference = FRoot / "reference";
  TNServer FServer;
  test::TAppServerSession FAppServerSession{FServer};
  appserver::TAppServer* FAppServer = nullptr;
  TCommandLine FLine;
  std::unique_ptr<TUpdateContext> FContext;
};

TEST_F(UpdateFormFlowTest, OkConnectsLoadsTheParametersUpdatesAndCloses) {
  TUpdateFormActions actions(*FContext);
  ui::TMainForm form(actions);
  form.show();
  form.cmbCORBA()->setChecked(true);
  form.OkActionUpdate();
  TMessageAnswerer answerer;
  form.OkActionExecute();
  EXPECT_TRUE(FServer.Active());
  EXPECT_EQ(test::ReadFile(FClient / "lib.bpl"), "new library");
  EXPECT_FALSE(fs::exists(FClient / "old.bpl"));
  EXPECT_EQ(answerer.Texts, (std::vector<std::string>{kUpdateDoneText}));
  EXPECT_FALSE(form.isVisible());  // closed after success
}

TEST_F(UpdateFormFlowTest, AFailedUpdateIsReportedAndTheFormStays) {
  FAppServer->State().Faults.Replace({[] {
    appserver::TFaultRule rule;
    rule.Kind = appserver::EFaultKind::HttpStatus;
    rule.Match.Action = "get_file";
    return rule;
  }()});
  TUpdateFormActions actions(*FContext);
  ui::TMainForm form(actions);
  form.show();
  form.cmbCORBA()->setChecked(true);
  form.OkActionUpdate();
  TMessageAnswerer answerer;
  form.OkActionExecute();
  EXPECT_EQ(test::ReadFile(FClient / "old.bpl"), "retired");  // rolled back
  ASSERT_EQ(answerer.Texts.size(), 1u);
  EXPECT_EQ(answerer.Texts[0].rfind(kUpdateFailedText, 0), 0u);
  EXPECT_TRUE(form.isVisible());
}

// Started by hand with the server in reach: the session opens, the server's
// parameters load, and the form comes up; nothing is updated before the user asks.
TEST_F(UpdateFormFlowTest, AnInteractiveStartWithAReachableServerShowsTheForm) {
  const fs::path iniFile = FRoot / "Olm2Clnt.ini";
  test::WriteFile(iniFile, FAppServerSession.ConnectionText());
  const TAppIdentity savedIdentity = AppIdentity();
  AppIdentity().IniFileName = iniFile.string();
  ResetConnectionParams();
  bool shown = false;
  const int status = RunStartupSequence(*FContext, [&] {
    shown = true;
    EXPECT_TRUE(FServer.Active());
    EXPECT_EQ(FContext->Params.ServerUpdateKind(), 2);  // loaded from the server
    return 0;
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(FClient / "old.bpl"));
  EXPECT_FALSE(FServer.Active());  // closed at the end
  AppIdentity() = savedIdentity;
  ResetConnectionParams();
}

}  // namespace
}  // namespace olm

// fontconfig keeps its caches until the process ends (as in the window tests).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
