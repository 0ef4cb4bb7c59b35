/*
 * Runs server jobs against an application server started inside the test process and checks their
 * results, polling, cancellation, redo and threads. StartServer takes the test's configuration and
 * points FServer at that server; EchoJob builds a task, and the server's log, read through
 * Methods, tells which requests went out and in what order. The job sleeper is swapped for a
 * recorder, so back-off is checked as numbers, not as elapsed time. Run(true, ...) ends on the
 * calling thread, while Run(false, ...) hands its result to the main loop, so those tests have to
 * pump the loop before they look at it.
 */
#include "updater/server/nserver_job.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/boot_log.h"
#include "common/ini_file.h"
#include "common/password_digest.h"
#include "common/strings.h"
#include "platform/main_loop.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "updater/server/nserver.h"
#include "updater/server/server_error.h"
#include "tests/support/poll.h"

namespace olm {
namespace {

// Records the waits between status polls and returns at once.
class TRecordingSleeper final : public IJobSleeper {
 public:
  // The lock is needed because a background job sleeps on its worker thread while the list belongs
  // to the test.
  void Sleep(std::chrono::milliseconds delay) override {
    std::lock_guard lock(FLock);
    FDelays.push_back(static_cast<int>(delay.count()));
  }
  // Returns a copy, so that the caller can compare it after the lock is gone.
  std::vector<int> Delays() {
    std::lock_guard lock(FLock);
    return FDelays;
  }

 private:
  std::mutex FLock;
  std::vector<int> FDelays;
};

// A session over HTTP against the stand-in server in this process; the server's
// configuration comes from each test. Status polls do not sleep.
class NServerJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogFolder();
    // The sleeper is process-wide and FSleeper dies with the fixture, so the earlier one is kept
    // for TearDown to put back.
    FPreviousSleeper = ReplaceJobSleeper(&FSleeper);
  }
  void TearDown() override { ReplaceJobSleeper(FPreviousSleeper); }

  // Has to run before a test calls Methods(), which dereferences FAppServer. The server must be
  // started first, since its URL goes into the ini text that FServer is initialised from.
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

  // Needs only the address of FServer, so a job can also be made for a session that was never
  // initialised.
  std::shared_ptr<TNServerJob> EchoJob() {
    TXMLNode task = NewXMLRoot("TEST");
    task.SetAttribute("action", "echo");
    return TNServerJob::Create(&FServer, task);
  }

  // Members are destroyed in reverse order: FServer goes first, while the server it talks to still
  // exists.
  TRecordingSleeper FSleeper;
  IJobSleeper* FPreviousSleeper = nullptr;
  std::unique_ptr<appserver::TAppServer> FAppServer;
  TNServer FServer;
};

TEST_F(NServerJobTest, AnsweredAtOnce) {
  StartServer();
  auto job = EchoJob();
  int calls = 0;
  // With `true` the procedure runs inside Run, so the counter can be checked right after the call.
  job->Run(true, [&](const INServerJobPtr& finished, bool&) {
    ++calls;
    EXPECT_EQ(finished.get(), job.get());
    EXPECT_FALSE(finished->IsRunning());
  });
  EXPECT_EQ(calls, 1);
  EXPECT_NE(job->GetResultData().find("ECHO"), std::string::npos);
  // One request is the whole exchange: an immediate answer leads to no status poll and no fetch.
  // No session was opened either, so the log holds no login.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"job_process"}));
  EXPECT_TRUE(FSleeper.Delays().empty());
  // -1 is the identifier of a job that has nothing running on the server.
  EXPECT_EQ(job->GetJobID(), -1);
}

TEST_F(NServerJobTest, StartedJobIsPolledToCompletionWithBackOff) {
  // "background" lists the tasks, as name/action, that the server answers by starting a job
  // instead of with the result.
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 3}}}});
  FServer.OpenNoBody();  // polling needs a session
  auto job = EchoJob();
  std::vector<TNServerJobStatus> statuses;
  std::vector<int32_t> runningIDs;
  job->SetStatusProc([&](const TNServerJobStatus& status) {
    statuses.push_back(status);
    // The identifier is read during the run because it is back to -1 afterwards; a job found not
    // running records -1 and fails the check below.
    runningIDs.push_back(job->IsRunning() ? job->GetJobID() : -1);
  });
  job->Run(true, {});

  EXPECT_NE(job->GetResultData().find("ECHO"), std::string::npos);
  ASSERT_FALSE(statuses.empty());
  EXPECT_TRUE(statuses.back().Complete());
  // Comparing i + 1 with the size leaves out the last status, the one that must be complete.
  for (std::size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_FALSE(statuses[i].Complete());
  for (int32_t id : runningIDs) EXPECT_GT(id, 0);
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->GetJobID(), -1);
  // One wait after every poll that found the job unfinished, backing off.
  const std::vector<int> delays = FSleeper.Delays();
  // Four statuses mean three waits: the poll that finds the job complete is followed by the fetch,
  // not by a sleep.
  ASSERT_EQ(delays.size(), statuses.size() - 1);
  for (std::size_t i = 0; i < delays.size(); ++i)
    EXPECT_EQ(delays[i], JobPollDelay(i).count());
  const std::vector<std::string> methods = Methods();
  // Counted from the end, because the login's requests come first in the log. With 4 statuses the
  // fetch is at size - 1, the polls at size - 5 to size - 2, and the task itself at size - 6.
  EXPECT_EQ(methods[methods.size() - statuses.size() - 2], "job_process");
  EXPECT_EQ(methods.back(), "job_fetch");
}

TEST_F(NServerJobTest, PollDelaysBackOffToHalfAMinute) {
  // The index starts at zero. From 500 on the delay doubles until 16000, whose double, 32000, is
  // cut to 30000 and stays there.
  const std::vector<int> expected = {100, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::size_t poll = 0; poll < expected.size(); ++poll)
    EXPECT_EQ(JobPollDelay(poll).count(), expected[poll]) << poll;
}

TEST_F(NServerJobTest, CancelledJobEndsWithTheServersCancellationError) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 3}}}});
  FServer.OpenNoBody();  // polling needs a session
  auto job = EchoJob();
  bool cancelled = false;
  job->SetStatusProc([&](const TNServerJobStatus&) {
    // The status procedure runs again for later polls, so the flag keeps the cancel request to
    // one.
    if (!cancelled) job->Cancel();
    cancelled = true;
  });
  job->Run(true, {});
  const std::vector<std::string> methods = Methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "job_cancel"), methods.end());
  INServerErrorPtr error;
  // ASSERT rather than EXPECT, since `error` is dereferenced on the next line.
  ASSERT_TRUE(ParseServerError(job->GetResultData(), error));
  EXPECT_EQ(error->GetCode(), 108);
  job->Cancel();  // nothing is running any more: nothing is sent
  EXPECT_EQ(Methods().size(), methods.size());
}

TEST_F(NServerJobTest, RedoSendsTheTaskAgain) {
  StartServer();
  auto job = EchoJob();
  int calls = 0;
  // Assigns the comparison: the first call sets redo to true, the second to false, which ends the
  // repetition.
  job->Run(true, [&](const INServerJobPtr&, bool& redo) { redo = ++calls == 1; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Methods(), (std::vector<std::string>{"job_process", "job_process"}));
}

TEST_F(NServerJobTest, UnreachableServerGivesExceptionResultData) {
  StartServer();
  // Starting and then stopping the server leaves FServer initialised with a well-formed URL that
  // nothing answers.
  FAppServer->Stop();
  auto job = EchoJob();
  int calls = 0;
  job->Run(true, [&](const INServerJobPtr&, bool&) { ++calls; });
  EXPECT_EQ(calls, 1);
  INServerErrorPtr error;
  // The lost connection does not leave Run as an exception: it is turned into an error document
  // and delivered as result data, through the procedure as usual.
  ASSERT_TRUE(ParseServerError(job->GetResultData(), error));
  EXPECT_EQ(error->GetSourceType(), "exception:");
  EXPECT_FALSE(error->GetMessage().empty());
}

TEST_F(NServerJobTest, UninitializedSessionIsRaisedToTheCaller) {
  // StartServer is not called, so FServer has had no Init. This failure, unlike a lost connection,
  // is thrown out of Run and does not become result data.
  auto job = EchoJob();
  try {
    job->Run(true, {});
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), kNotInitializedText);
  }
}

// Runs the main loop's queued work until `done` or a generous deadline.
template <typename TCondition>
bool PumpUntil(TCondition done) {
  return test::PollUntil(done, test::kPollDeadline, [] {
    // Has to run on the test's own thread: procedures queued by a worker are executed here, and a
    // worker waiting for its status procedure goes on only after that.
    platform::MainLoop().ProcessEvents();
    std::this_thread::yield();
  });
}

TEST_F(NServerJobTest, BackgroundJobReportsOnTheMainThreadAndRedoes) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 3}}}});
  FServer.OpenNoBody();
  const auto mainThread = std::this_thread::get_id();
  auto job = EchoJob();
  int statuses = 0;
  job->SetStatusProc([&](const TNServerJobStatus&) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    ++statuses;
  });
  int results = 0;
  std::string firstResult;
  job->Run(false, [&](const INServerJobPtr& finished, bool& redo) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    EXPECT_FALSE(finished->IsRunning());
    // The same job object is sent again, so the first answer is saved before the second replaces
    // it.
    if (++results == 1) firstResult = finished->GetResultData();
    redo = results == 1;
  });
  // The worker cannot finish before the main loop has run its status procedures.
  EXPECT_TRUE(job->IsRunning());
  // The identifier is known as soon as Run returns, so the server job was started within the call
  // and not later by the worker.
  EXPECT_GT(job->GetJobID(), 0);
  ASSERT_TRUE(PumpUntil([&] { return results == 2; }));
  EXPECT_NE(firstResult.find("ECHO"), std::string::npos);
  EXPECT_NE(job->GetResultData().find("ECHO"), std::string::npos);
  // At least one status for each of the two runs.
  EXPECT_GE(statuses, 2);
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->GetJobID(), -1);
  int sent = 0;
  for (const auto& record : FAppServer->State().Log.Records()) {
    // The log also holds the session's own requests, which are left out by task name.
    if (record["task_name"] != "TEST") continue;
    ++sent;
    // A task that is not waited for gets this timeout when it is prepared for sending.
    EXPECT_NE(record["task"].get<std::string>().find("timeout=\"1000\""), std::string::npos);
  }
  EXPECT_EQ(sent, 2);
}

// Flags bit 0 clear: the calling thread sends nothing; the worker sends the task,
// then follows the server job it started, or hands over an answer at once.
TEST_F(NServerJobTest, AJobWithoutBitZeroIsSentFromItsWorker) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background ? "a server job" : "an answer at once");
    // "echo" runs as a server job here, "blob" is answered at once.
    TXMLNode task = NewXMLRoot("TEST");
    task.SetAttribute("action", background ? "echo" : "blob");
    task.SetAttribute("size", "64");
    const auto mainThread = std::this_thread::get_id();
    // The log keeps growing over both rounds; its size here is the index of the first request this
    // round sends.
    const size_t before = Methods().size();
    auto job = TNServerJob::Create(&FServer, task, 0);
    std::string result;
    job->Run(false, [&](const INServerJobPtr& finished, bool&) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      result = finished->GetResultData();
    });
    // The procedure refers to locals of this round, so the loop is pumped until it has run and
    // before they go out of scope.
    ASSERT_TRUE(PumpUntil([&] { return !result.empty(); }));
    if (background) {
      EXPECT_NE(result.find("ECHO"), std::string::npos);
    }
    const std::vector<std::string> methods = Methods();
    EXPECT_EQ(methods.at(before), "job_process");
    EXPECT_EQ(methods.back(), background ? "job_fetch" : "job_process");
  }
}

// The server holds its answer back: Run comes back all the same, so the request
// was not sent from the calling thread; the worker's request arrives meanwhile.
TEST_F(NServerJobTest, AJobWithoutBitZeroLeavesTheCallingThreadBeforeTheServerAnswers) {
  // Ten minutes, far longer than the test runs. The rule is tied to the action "blob", so opening
  // the session is not held up.
  StartServer({{"faults", {{{"kind", "delay"}, {"ms", 600000}, {"action", "blob"}}}}});
  FServer.OpenNoBody();
  const size_t before = Methods().size();
  TXMLNode task = NewXMLRoot("TEST");
  task.SetAttribute("action", "blob");
  task.SetAttribute("size", "64");
  auto job = TNServerJob::Create(&FServer, task, 0);
  std::string result;
  job->Run(false, [&](const INServerJobPtr& finished, bool&) { result = finished->GetResultData(); });
  // The main loop is not pumped here: the request has to arrive without help from the main thread.
  ASSERT_TRUE(test::PollUntil([&] { return Methods().size() > before; })) << "the worker sent nothing";
  EXPECT_TRUE(job->IsRunning()) << "the worker waits for the held answer";
  EXPECT_TRUE(result.empty());
  FAppServer->Stop();  // releases the held call: the job ends with the lost connection
  ASSERT_TRUE(PumpUntil([&] { return !result.empty(); }));
}

TEST_F(NServerJobTest, WaitBlocksUntilTheWorkerEndsAndTheResultFollows) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();
  auto job = EchoJob();
  bool delivered = false;
  job->Run(false, [&](const INServerJobPtr&, bool&) { delivered = true; });
  job->Wait();  // no status procedure: the worker does not need the main thread
  EXPECT_FALSE(job->IsRunning());
  EXPECT_NE(job->GetResultData().find("ECHO"), std::string::npos);
  // Wait ends with the worker and does not run the result procedure, which stays queued until the
  // loop is pumped.
  EXPECT_FALSE(delivered);
  ASSERT_TRUE(PumpUntil([&] { return delivered; }));
}

// Records the thread that frees it.
struct TFreedOn {
  TFreedOn(std::atomic<bool>& freed, std::thread::id& thread) : Freed(freed), Thread(thread) {}
  // Copying is ruled out, so that one destructor alone reports through the two references.
  TFreedOn(const TFreedOn&) = delete;
  TFreedOn& operator=(const TFreedOn&) = delete;
  std::atomic<bool>& Freed;
  std::thread::id& Thread;
  ~TFreedOn() {
    // The thread is stored before the flag is set: the test reads it only after seeing the flag,
    // so the atomic store makes the value visible to it.
    Thread = std::this_thread::get_id();
    Freed.store(true);
  }
};

TEST_F(NServerJobTest, AJobLeftToItsWorkerIsFreedOnTheMainThread) {
  StartServer({{"jobs", {{"background", {"TEST/echo"}}, {"polls", 2}}}});
  FServer.OpenNoBody();
  std::atomic<bool> freed{false};
  std::thread::id freedOn;
  bool delivered = false;
  {
    // The procedure captures the guard by value. Once the block ends, both local pointers are gone
    // and the guard lives only as long as the job keeps its procedures.
    auto guard = std::make_shared<TFreedOn>(freed, freedOn);
    auto job = EchoJob();
    // The procedures hold main-thread objects (here the guard, in the program a
    // status window): they must never be freed by the worker.
    job->Run(false, [guard, &delivered](const INServerJobPtr&, bool&) { delivered = true; });
  }
  // Waits for the release, not for the delivery, since the job lets go of its procedures only
  // after the result has been handed over.
  ASSERT_TRUE(PumpUntil([&] { return freed.load(); }));
  EXPECT_TRUE(delivered);
  EXPECT_EQ(freedOn, std::this_thread::get_id());
}

// Wait goes to PrepareTaskForSending; a null ExpectedTimeout means that the attribute must be
// missing.
struct TPrepareCase {
  bool Wait;
  const char* PresetTimeout;  // null: none
  const char* ExpectedTimeout;
};

TEST_F(NServerJobTest, TaskIsPreparedForSending) {
  // Only a task that is not waited for and has no timeout gets "1000"; a preset "5" is kept in
  // both modes.
  const TPrepareCase cases[] = {
      {true, nullptr, nullptr}, {false, nullptr, "1000"}, {false, "5", "5"}, {true, "5", "5"}};
  for (const TPrepareCase& c : cases) {
    TXMLNode task = NewXMLRoot("CLIENTUPDATE");
    task.SetAttribute("action", "get_file");
    task.SetAttribute("ID", "17");
    if (c.PresetTimeout) task.SetAttribute("timeout", c.PresetTimeout);
    PrepareTaskForSending(task, c.Wait, false);
    EXPECT_EQ(task.HasAttribute("timeout"), c.ExpectedTimeout != nullptr);
    if (c.ExpectedTimeout) {
      EXPECT_EQ(task.Pugi().attribute("timeout").value(), std::string(c.ExpectedTimeout));
    }
    // The code is the lower-case hex MD5 of name, action and ID joined without separators:
    // "CLIENTUPDATE" + "get_file" + "17".
    EXPECT_EQ(task.Pugi().attribute("TRUST_CODE").value(), LowerCaseAscii(Md5Hex("CLIENTUPDATEget_file17")));
    EXPECT_EQ(task.Pugi().attribute("zip_result").value(), std::string("0"));
  }
}

}  // namespace
}  // namespace olm
