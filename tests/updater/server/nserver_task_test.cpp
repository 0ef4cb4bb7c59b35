/*
 * Executes tasks against an application server inside the test process and checks what the task
 * layer adds to a job: the task's XML, the raising of error results, the registry of error
 * handlers and the status window. Exec sends the task through a job; an error result is shown to
 * the handlers, may be redone, and is otherwise raised or ended quietly. The sleeper, the handler
 * registry and the default server are process-wide, so they are put back or cleared after use.
 * Background results arrive through the main loop, which PumpUntil runs.
 */
#include "updater/server/nserver_task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "platform/exception.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_job.h"
#include "updater/server/server_error.h"
#include "updater/server/server_error_handlers.h"
#include "platform/main_loop.h"
#include "tests/support/poll.h"
#include "tests/updater/support/scripted_ui.h"
#include "updater/ui/status_form.h"

namespace olm {
namespace {

// Polls without waiting; while held, the worker's next wait between polls lasts
// until the test lets it go, so that a job cannot end before the test has looked.
class TTestSleeper final : public IJobSleeper {
 public:
  void Sleep(std::chrono::milliseconds) override {
    std::unique_lock lock(FMutex);
    // The predicate lets the call through at once when nothing is held, and sends a spurious
    // wake-up back to waiting.
    FChanged.wait(lock, [&] { return !FHeld; });
  }
  // Call it before the job starts. Nobody waits for the flag to become true, so there is no
  // notification.
  void Hold() {
    std::lock_guard lock(FMutex);
    FHeld = true;
  }
  void Release() {
    {
      std::lock_guard lock(FMutex);
      FHeld = false;
    }
    // Notified after the inner block has given up the mutex, so the woken worker can take it
    // straight away.
    FChanged.notify_all();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FHeld = false;
};

// Tasks over HTTP against the stand-in server in this process, with an empty
// handler registry; the server's configuration comes from each test.
class NServerTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogFolder();
    FPreviousSleeper = ReplaceJobSleeper(&FSleeper);
    // The registry is a singleton: a handler left by another test would change how errors end
    // here.
    TNServerErrorHandlers::Instance().Clear();
  }
  void TearDown() override {
    // Comes first, because a test that failed between Hold and Release would leave the worker
    // blocked in Sleep.
    FSleeper.Release();
    TNServerErrorHandlers::Instance().Clear();
    ReplaceJobSleeper(FPreviousSleeper);
  }

  // Needed before Methods(), which reads the log of FAppServer; tests that look only at a task's
  // XML do without it.
  void StartServer(const nlohmann::json& config = nlohmann::json::object()) {
    FAppServer = std::make_unique<appserver::TAppServer>(appserver::ParseServerConfig(config));
    FAppServer->Start();
    TIniFile ini;
    ini.LoadFromText("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + FAppServer->Url() + "\n");
    FServer.Init(&ini);
  }

  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const auto& record : FAppServer->State().Log.Records())
      methods.push_back(record["method"].get<std::string>());
    return methods;
  }

  // Runs the main loop until `done` (the worker's reports and the result arrive
  // through it).
  template <typename TDone>
  bool PumpUntil(TDone done) {
    // Waits for events instead of spinning; the 50 ms limit makes sure that `done` is looked at
    // again even when no event comes.
    return test::PollUntil(done, test::kPollDeadline,
                           [] { platform::MainLoop().WaitEvents(std::chrono::milliseconds(50)); });
  }

  // The name becomes the element TEST, in upper case, and that is the form the servers'
  // "background" and "faults" rules use.
  INServerTaskPtr EchoTask() { return GetNServerTaskIntf(&FServer, kTaskProc, "test", "echo"); }

  TTestSleeper FSleeper;
  IJobSleeper* FPreviousSleeper = nullptr;
  std::unique_ptr<appserver::TAppServer> FAppServer;
  TNServer FServer;
};

// One way of making a task and the exact XML that must come out.
struct TKindCase {
  int32_t ProcType;
  const char* Name;
  const char* Action;
  const char* ExpectedXml;
};

TEST_F(NServerTaskTest, TaskKinds) {
  // A task's name becomes the root element in upper case; a reference always has the root
  // REFERENCE and carries its name in ref_name. An empty action adds no attribute.
  const TKindCase cases[] = {
      {kTaskProc, "clientUpdate", "get_file", "<CLIENTUPDATE action=\"get_file\"/>"},
      {kTaskProc, "TASK", "", "<TASK/>"},
      {kReferenceProc, "ORGS", "", "<REFERENCE ref_name=\"ORGS\"/>"},
      {kReferenceProc, "ORGS", "list", "<REFERENCE ref_name=\"ORGS\" action=\"list\"/>"},
  };
  for (const TKindCase& c : cases) {
    const INServerTaskPtr task = GetNServerTaskIntf(&FServer, c.ProcType, c.Name, c.Action);
    EXPECT_EQ(task->GetXML(), c.ExpectedXml);
    EXPECT_EQ(task->GetServer(), &FServer);
  }
  // A kind that is neither constant raises; it does not fall back to one of them.
  for (int32_t procType : {0, 3, -1}) {
    try {
      GetNServerTaskIntf(&FServer, procType, "X", "");
      ADD_FAILURE() << procType;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), kInvalidProcTypeText);
    }
  }
}

TEST_F(NServerTaskTest, AttributesAndParams) {
  const INServerTaskPtr task = GetNServerTaskIntf(&FServer, kTaskProc, "DOC", "save");
  // A missing attribute reads as null, not as an empty string.
  EXPECT_TRUE(task->GetAttribute("ID").IsNull());
  task->SetAttribute("ID", TVariant(42));
  EXPECT_EQ(task->GetAttribute("ID").ToString(), "42");
  EXPECT_TRUE(task->GetParam("TEXT").IsNull());
  task->SetParam("TEXT", TVariant(std::string("a<b")));
  // Setting a parameter again replaces it. "]]>" is the sequence that closes a CDATA section in
  // XML, so the value tests that the writer does not break on it.
  task->SetParam("TEXT", TVariant(std::string("]]>x")));
  EXPECT_EQ(task->GetParam("TEXT").ToString(), "]]>x");
  // Rebuilt from the text, which shows that the serialised form holds the parameter and not just
  // the object in memory.
  const INServerTaskPtr wrapped = GetNServerTaskIntf(&FServer, ParseXMLRoot(task->GetXML()));
  EXPECT_EQ(wrapped->GetParam("TEXT").ToString(), "]]>x");
  EXPECT_EQ(wrapped->GetXML().find("<?xml"), std::string::npos);
}

TEST_F(NServerTaskTest, ResultOfATaskAnsweredAtOnce) {
  StartServer();
  const INServerTaskPtr task = EchoTask();
  EXPECT_NE(task->Exec().find("ECHO"), std::string::npos);
  TXMLNode root;
  // The second form gives the parsed root instead of the text. The same task object is sent again,
  // hence two requests below.
  task->Exec(root);
  ASSERT_FALSE(root.IsNull());
  // The waited-for task carries its trust code and no timeout.
  EXPECT_FALSE(task->GetAttribute("TRUST_CODE").IsNull());
  EXPECT_TRUE(task->GetAttribute("timeout").IsNull());
  EXPECT_EQ(Methods(), (std::vector<std::string>{"job_process", "job_process"}));
}

TEST_F(NServerTaskTest, StartedJobIsWaitedFor) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();  // polling needs a session
  std::string data;
  INServerErrorPtr seenError;
  INServerJobPtr job;
  EchoTask()->Exec(
      true, TNServerResultDataProc([&](const std::string& resultData, const INServerErrorPtr& error) {
        data = resultData;
        seenError = error;
      }),
      job);
  EXPECT_NE(data.find("ECHO"), std::string::npos);
  // A success calls the procedure too, with a null error.
  EXPECT_FALSE(seenError);
  // The job is handed out even though it has already ended by the time Exec returns.
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(Methods().back(), "job_fetch");
}

TEST_F(NServerTaskTest, RedoSendsTheTaskTwice) {
  StartServer();
  INServerJobPtr job;
  int calls = 0;
  EchoTask()->Exec(true, kExecDefaultFlags, job,
                   TNServerTaskResultProc(
                       [&](const INServerJobPtr&, const INServerErrorPtr& error, bool& redo) {
                         EXPECT_FALSE(error);
                         // Exec passes the flag on to the job: true on the first call, false on
                         // the second, so the task goes out twice.
                         redo = ++calls == 1;
                       }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"job_process", "job_process"}));
}

TEST_F(NServerTaskTest, BundleWithAFailedThirdItemReachesItsHandler) {
  StartServer();
  const INServerTaskPtr bundle = GetNServerTaskIntf(&FServer, kTaskProc, "TASK", "");
  // The third of the four items has an action the server does not know; the items before it
  // succeed.
  for (const char* action : {"echo", "echo", "no_such_action", "echo"})
    bundle->GetDoc().AppendChild("TEST").SetAttribute("action", action);
  std::vector<std::string> remainingActions;
  int handled = 0;
  TNServerErrorHandlers::Instance().RegisterHandler(
      104, [&](const INServerJobPtr& job, const INServerErrorPtr& error, bool&) {
        ++handled;
        // The job's document no longer holds the two items already done, so the failed one comes
        // first, followed by the one not reached.
        for (const TXMLNode& item : ChildElements(job->GetTaskDoc()))
          remainingActions.push_back(item.Pugi().attribute("action").value());
        // The mark decides how Exec ends: EAbort for a handled error, ENError for one left alone.
        error->SetHandled(true);
      });
  EXPECT_THROW(bundle->Exec(), EAbort);  // handled: the operation ends quietly
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(remainingActions, (std::vector<std::string>{"no_such_action", "echo"}));
}

TEST_F(NServerTaskTest, UnhandledErrorResultIsRaisedWithTheServersMessage) {
  StartServer({{"faults",
                {{{"kind", "error"}, {"task", "TEST"}, {"code", 555}, {"message", "Сбой задачи"}}}}});
  INServerErrorPtr seenError;
  try {
    EchoTask()->Exec(true, TNServerResultDataProc([&](const std::string&, const INServerErrorPtr& error) {
                       // The procedure sees the error first; Exec raises it afterwards with the
                       // same code.
                       seenError = error;
                     }));
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg(), "Сбой задачи");
    EXPECT_EQ(error.Code(), 555);
  }
  ASSERT_TRUE(seenError);
  EXPECT_EQ(seenError->GetCode(), 555);
}

TEST_F(NServerTaskTest, DefaultHandlerMayAskForARedo) {
  // "times" limits the fault to one answer, so the repeated task gets the ordinary echo.
  StartServer({{"faults", {{{"kind", "error"}, {"task", "TEST"}, {"code", 555}, {"times", 1}}}}});
  int handled = 0;
  // No handler is registered for 555, so the error reaches the default one.
  TNServerErrorHandlers::Instance().SetDefaultErrorHandler(
      [&](const INServerJobPtr&, const INServerErrorPtr& error, bool& redo) {
        ++handled;
        error->SetHandled(true);
        redo = true;
      });
  // Since the redo succeeded, Exec returns the second answer and raises nothing, although an error
  // was handled on the way.
  EXPECT_NE(EchoTask()->Exec().find("ECHO"), std::string::npos);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Methods().size(), 2u);
}

TEST_F(NServerTaskTest, StatusWindowFollowsABackgroundJobAndClosesAfterTheResult) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();
  // Replaces the program's windows and notes what is done to them in StatusLog.
  test::TScriptedUI ui;
  INServerJobPtr job;
  bool delivered = false;
  // Held before Exec: a free-running worker could end the job before the test has seen it running.
  FSleeper.Hold();
  // Flag 16 without 32: the call returns with the window shown.
  EchoTask()->Exec(false, kExecShowStatus | kExecCancelButton | kExecBackgroundButton, job,
                   TNServerTaskResultProc([&](const INServerJobPtr&, const INServerErrorPtr& error,
                                              bool&) {
                     EXPECT_FALSE(error);
                     delivered = true;
                   }));
  ASSERT_TRUE(job->IsRunning());
  // No status line yet, since reports come through the main loop and it has not run since the
  // call.
  EXPECT_EQ(ui.StatusLog, (std::vector<std::string>{"new 3", "Show"}));
  FSleeper.Release();
  ASSERT_TRUE(PumpUntil([&] { return delivered; }));
  const std::vector<std::string>& log = ui.StatusLog;
  ASSERT_GE(log.size(), 4u);
  // rfind with position 0 looks only at the start of the string, so this is a prefix test.
  EXPECT_EQ(log[2].rfind("info ", 0), 0u);
  EXPECT_EQ(log[3], "mode 1");  // two units of work: a real bar
  EXPECT_EQ(log[4], "max 2");
  // Compared from the end, as the number of status lines before them depends on the polls.
  EXPECT_EQ((std::vector<std::string>(log.end() - 2, log.end())),
            (std::vector<std::string>{"Hide", "Close"}));
  job.reset();  // the job held the last reference to the window
  EXPECT_EQ(ui.StatusLog.back(), "freed");
}

TEST_F(NServerTaskTest, CancelInTheModalStatusWindowCancelsTheServerJob) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 3}}}});
  FServer.OpenNoBody();
  test::TScriptedUI ui;
  // The next ShowModal returns this result as if the user had pressed Cancel.
  ui.SetNextModalResult(ui::kStatusResultCancel);
  INServerJobPtr job;
  INServerErrorPtr seenError;
  bool delivered = false;
  EchoTask()->Exec(false, kExecDefaultFlags, job,
                   TNServerTaskResultProc([&](const INServerJobPtr&, const INServerErrorPtr& error,
                                              bool&) {
                     seenError = error;
                     // The error is null for a success, so it is tested before being marked.
                     if (error) error->SetHandled(true);
                     delivered = true;
                   }));
  // The window is gone when Exec returns but the job still has to learn of its cancellation, so
  // its result is pumped for.
  ASSERT_TRUE(PumpUntil([&] { return delivered; }));
  EXPECT_EQ(ui.StatusLog[0], "new 3");
  EXPECT_EQ(ui.StatusLog[1], "ShowModal");
  std::vector<std::string> methods = Methods();
  // Searched for rather than expected at a fixed place, since polls may stand before and after it.
  EXPECT_NE(std::find(methods.begin(), methods.end(), "job_cancel"), methods.end());
  ASSERT_TRUE(seenError);  // the server's cancellation error
  EXPECT_NE(seenError->GetMessage().find("отменено"), std::string::npos);
}

TEST_F(NServerTaskTest, ModalStatusWindowEndsWhenTheResultHasBeenHandled) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();
  test::TScriptedUI ui;  // no scripted result: ShowModal runs the loop until Close
  INServerJobPtr job;
  std::string data;
  // Nothing is pumped by the test: the modal window's own loop delivers the statuses and the
  // result.
  EchoTask()->Exec(false, kExecDefaultFlags, job,
                   TNServerResultDataProc([&](const std::string& resultData,
                                              const INServerErrorPtr&) { data = resultData; }));
  // Exec returned: the modal showing ended with the result already handled.
  EXPECT_NE(data.find("ECHO"), std::string::npos);
  EXPECT_EQ(ui.StatusLog[1], "ShowModal");
  EXPECT_EQ(ui.StatusLog.back(), "Close");
}

TEST_F(NServerTaskTest, NoStatusWindowWithoutFlag16) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 1}}}});
  FServer.OpenNoBody();
  test::TScriptedUI ui;
  INServerJobPtr job;
  bool delivered = false;
  // The modal flag has no effect alone: without kExecShowStatus no window is made and Exec returns
  // while the job runs.
  EchoTask()->Exec(false, kExecModalStatus, job,
                   TNServerJobResultProc([&](const INServerJobPtr&, bool&) { delivered = true; }));
  ASSERT_TRUE(PumpUntil([&] { return delivered; }));
  EXPECT_TRUE(ui.StatusLog.empty());
}

TEST_F(NServerTaskTest, ExecXMLTaskRunsTheTextOnTheDefaultServer) {
  StartServer();
  // ExecXMLTask takes no server argument, so the default is exchanged for FServer. It is put back
  // before the checks, so that a failed ASSERT cannot leave a pointer to this fixture behind.
  TNServer* previous = ReplaceDefaultServer(&FServer);
  const std::string result = ExecXMLTask("<TEST action=\"echo\"><A>1</A></TEST>");
  ReplaceDefaultServer(previous);
  EXPECT_NE(result.find("ECHO"), std::string::npos);
  ASSERT_EQ(Methods().size(), 1u);
  // The text given above has no trust code, so it was added while the task was prepared.
  EXPECT_NE(FAppServer->State().Log.Records()[0]["task"].get<std::string>().find("TRUST_CODE"),
            std::string::npos);
}

}  // namespace
}  // namespace olm
