/*
 * Sends echo tasks through a client session to an in-process server that is told to misbehave, and
 * checks what the registered error handlers make of it. A test picks the faults, sets the user's
 * answer where one is needed and sends the task. It then looks at the result or exception, the
 * dialogs shown and, where resending matters, the tasks that the server logged.
 */
#include "updater/app/standard_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "common/message_box.h"
#include "platform/exception.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "tests/updater/support/scripted_ui.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_task.h"
#include "updater/server/server_error_handlers.h"
#include "updater/ui/ui_port.h"

namespace olm {
namespace {

// The updater's handlers over a session with the stand-in server; the user's
// answers come from the scripted interface.
class StandardHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogFolder();
    // The handler list is shared by the process, so it is emptied before registering and again
    // after the test.
    TNServerErrorHandlers::Instance().Clear();
    RegisterStandardHandlers();
  }
  void TearDown() override { TNServerErrorHandlers::Instance().Clear(); }

  void StartServer(const nlohmann::json& faults) {
    FServer.Done();  // kept-alive connections would hold the previous server's stop up
    FAppServer.reset();
    // A new server also brings a new log, so SentTasks counts from zero after this.
    FAppServer = std::make_unique<appserver::TAppServer>(
        appserver::ParseServerConfig({{"faults", faults}}));
    FAppServer->Start();
    TIniFile ini;
    ini.LoadFromText("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + FAppServer->Url() + "\n");
    FServer.Init(&ini);
    FServer.OpenNoBody();
  }

  std::string Echo() { return GetNServerTaskIntf(&FServer, kTaskProc, "test", "echo")->Exec(); }

  // The TEST tasks the server received.
  std::vector<std::string> SentTasks() const {
    std::vector<std::string> tasks;
    // A record without a task name is read as an empty name and skipped.
    for (const auto& record : FAppServer->State().Log.Records())
      if (record.value("task_name", std::string()) == "TEST") tasks.push_back(record["task"]);
    return tasks;
  }

  test::TScriptedUI FUI;
  std::unique_ptr<appserver::TAppServer> FAppServer;
  // Declared after the server so that it is destroyed first, while the server still exists.
  TNServer FServer;
};

// libcurl sends a request again by itself once when a kept-alive connection turns
// out closed; two drops in a row reach the updater.
const nlohmann::json kDropOnce = {{{"kind", "drop"}, {"task", "TEST"}, {"times", 2}}};

TEST_F(StandardHandlersTest, LostConnectionAsksAndRetriesOnYes) {
  StartServer(kDropOnce);
  // The answer is set before the call because the question is asked from inside Echo.
  FUI.SetNextAnswer(mb::IDYES);
  EXPECT_NE(Echo().find("ECHO"), std::string::npos);
  ASSERT_EQ(FUI.Messages.size(), 1u);
  EXPECT_EQ(FUI.Messages[0].Text, kLostConnectionQuestion);
  // Two dropped sends and the one that succeeds after Yes make three.
  EXPECT_EQ(SentTasks().size(), 3u);
  EXPECT_EQ(FServer.InteractiveLockCount(), 0);
}

TEST_F(StandardHandlersTest, LostConnectionAnsweredNoEndsSilently) {
  StartServer(kDropOnce);
  FUI.SetNextAnswer(mb::IDNO);
  EXPECT_THROW(Echo(), EAbort);
  EXPECT_EQ(FUI.Messages.size(), 1u);
  // Both sends were dropped before the question; after No there is no third.
  EXPECT_EQ(SentTasks().size(), 2u);
}

TEST_F(StandardHandlersTest, WhileAnotherDialogHoldsTheLockTheErrorIsRaised) {
  StartServer(kDropOnce);
  // Plays the part of an open dialog: with the lock held the handler cannot ask, and the error
  // goes on to the caller.
  ASSERT_TRUE(FServer.AcquireInteractive());
  try {
    Echo();
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), E_ABORT_CODE);
  }
  // Gives back the lock taken above.
  FServer.EnableInteractive();
  EXPECT_TRUE(FUI.Messages.empty());
  EXPECT_TRUE(FUI.ErrorDialogs.empty());
}

TEST_F(StandardHandlersTest, Code8ClosesTheMainWindow) {
  StartServer({{{"kind", "code8"}, {"task", "TEST"}}});
  EXPECT_THROW(Echo(), EAbort);  // handled: the operation ends quietly
  EXPECT_EQ(FUI.CloseMainWindowCalls, 1);
}

struct TIgnoreCase {
  int Answer;
  int Sent;                   // tasks sent in all
  const char* IgnoreElement;  // what the second task carries; null: no second task
};

TEST_F(StandardHandlersTest, IgnorableErrorsGoThroughTheErrorDialog) {
  // Yes ignores this one occurrence, so the repeated task names code 55 together with parameter
  // p1. Yes to all names the code alone. No sends nothing more, so one task remains and the call
  // ends in EAbort.
  const TIgnoreCase cases[] = {
      {ui::kErrorDialogYes, 2, "<ignore_exception id=\"55\" param=\"p1\""},
      {ui::kErrorDialogYesToAll, 2, "<ignore_exception id=\"55\"/>"},
      {ui::kErrorDialogNo, 1, nullptr},
  };
  for (const TIgnoreCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    StartServer({{{"kind", "error"}, {"task", "TEST"}, {"code", 55}, {"message", "Остаток мал"},
                  {"altermsg", "Подробности"}, {"ignorable", true},
                  {"ignore_pairs", {{{"code", "55"}, {"param", "p1"}}}}}});
    FUI.SetNextErrorDialogAnswer(c.Answer);
    if (c.IgnoreElement) {
      EXPECT_NE(Echo().find("ECHO"), std::string::npos);
    } else {
      EXPECT_THROW(Echo(), EAbort);
    }
    ASSERT_FALSE(FUI.ErrorDialogs.empty());
    // The scripted interface is not renewed between rows, so the last dialog is the one of this
    // row.
    const ui::TErrorDialogData& shown = FUI.ErrorDialogs.back();
    EXPECT_EQ(shown.Message, "Остаток мал");
    EXPECT_EQ(shown.AltMessage, "Подробности");
    EXPECT_TRUE(shown.CanIgnore);
    EXPECT_TRUE(shown.CanIgnoreAll);
    const std::vector<std::string> sent = SentTasks();
    // Ends the test on a wrong count, which also guards the access to the second task below.
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.Sent));
    if (c.IgnoreElement) {
      EXPECT_NE(sent[1].find(c.IgnoreElement), std::string::npos) << sent[1];
    }
  }
}

TEST_F(StandardHandlersTest, AnErrorThatMayNotBeIgnoredIsRaisedWithoutADialog) {
  // The fault does not mark the error as ignorable, so the user is not asked and the caller gets
  // ENError instead of the quiet EAbort.
  StartServer({{{"kind", "error"}, {"task", "TEST"}, {"code", 56}, {"message", "Нельзя"}}});
  EXPECT_THROW(Echo(), ENError);
  EXPECT_TRUE(FUI.ErrorDialogs.empty());
}

}  // namespace
}  // namespace olm
