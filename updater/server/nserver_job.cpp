// The job runner: sending a task, following a started server job, redo.

#include "updater/server/nserver_job.h"

#include <array>
#include <thread>

#include "common/errors.h"
#include "common/password_digest.h"
#include "common/strings.h"
#include "common/variant.h"
#include "platform/exception.h"
#include "platform/main_loop.h"
#include "updater/server/nserver.h"

namespace olm {

namespace {

class TThreadSleeper final : public IJobSleeper {
 public:
  void Sleep(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

TThreadSleeper& RealSleeper() {
  static TThreadSleeper sleeper;
  return sleeper;
}

std::atomic<IJobSleeper*>& CurrentSleeper() {
  static std::atomic<IJobSleeper*> sleeper{&RealSleeper()};
  return sleeper;
}

// The ERROR element of a client-side failure.
std::string ExceptionDocument(const std::string& message, const int32_t* code) {
  TXMLNode error = NewXMLRoot("ERROR");
  if (code) error.SetAttribute("code", std::to_string(*code));
  error.AppendChild("MESSAGE").AppendCDATA(message);
  return "exception:" + error.Xml();
}

}  // namespace

IJobSleeper* ReplaceJobSleeper(IJobSleeper* sleeper) {
  return CurrentSleeper().exchange(sleeper ? sleeper : &RealSleeper());
}

IJobSleeper& JobSleeper() { return *CurrentSleeper().load(); }

std::chrono::milliseconds JobPollDelay(std::size_t poll) {
  static constexpr std::array<int, 7> kDelaysMs = {100, 500, 1000, 2000, 4000, 8000, 16000};
  return std::chrono::milliseconds(poll < kDelaysMs.size() ? kDelaysMs[poll] : 30000);
}

std::string TaskTrustCode(const TXMLNode& task) {
  std::string text = task.Name();
  for (const char* name :
       {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    text += task.Pugi().attribute(name).value();
  return LowerCaseAscii(Md5Hex(text));
}

void PrepareTaskForSending(const TXMLNode& task, bool wait, bool serverCompression) {
  if (!wait && !task.HasAttribute("timeout")) task.SetAttribute("timeout", "1000");
  task.SetAttribute("TRUST_CODE", TaskTrustCode(task));
  task.SetAttribute("zip_result", serverCompression ? "1" : "0");
}

std::string ExceptionResultData(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ENError& e) {
    if (e.Message().starts_with("OLM-")) return e.Message();
    const int32_t code = e.Code();
    return ExceptionDocument(e.Msg(), &code);
  } catch (const EOSError& e) {
    const int32_t code = e.ErrorCode();
    return ExceptionDocument(e.Message(), &code);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (message.starts_with("OLM-")) return message;
    return ExceptionDocument(message, nullptr);
  } catch (...) {
    return ExceptionDocument("Unknown error", nullptr);
  }
}

std::shared_ptr<TNServerJob> TNServerJob::Create(TNServer* server, TXMLNode taskDoc,
                                                 int32_t flags) {
  return std::make_shared<TNServerJob>(TPrivate(), server, std::move(taskDoc), flags);
}

TNServerJob::TNServerJob(TPrivate, TNServer* server, TXMLNode taskDoc, int32_t flags)
    : FServer(server), FTaskDoc(std::move(taskDoc)), FFlags(flags) {}

void TNServerJob::Run(bool wait, TNServerJobResultProc resultProc) {
  FResultProc = std::move(resultProc);
  FServer->CheckInit();
  PrepareTaskForSending(FTaskDoc, wait, FServer->ServerCompression());
  RunLoop(wait, true);
}

void TNServerJob::RunLoop(bool wait, bool redo) {
  const INServerJobPtr self = shared_from_this();
  while (redo) {
    redo = false;
    if (Start(wait)) return;  // the worker hands the result over
    if (FResultProc) FResultProc(self, redo);
  }
}

int32_t TNServerJob::SendForJob() {
  try {
    Send();
    if (!FResultData.starts_with(kJobStartedText)) return -1;
    const int32_t jobID = TVariant(FResultData.substr(sizeof kJobStartedText - 1)).ToInt();
    FResultData.clear();
    return jobID;
  } catch (...) {
    FResultData = ExceptionResultData(std::current_exception());
    return -1;
  }
}

// Flags bit 0 set (every job of the updater) or a wait: the task goes out from
// this thread. Bit 0 clear: the worker sends it as its first step.
bool TNServerJob::Start(bool wait) {
  FServer->CheckInit();
  int32_t jobID = -1;
  if ((FFlags & 1) != 0 || wait) {
    jobID = SendForJob();
    if (jobID < 0) return false;
  } else {
    FResultData.clear();
  }
  if (wait) {
    FJobID.store(jobID);
    Follow(jobID, [this](const TNServerJobStatus& status) {
      if (FStatusProc) FStatusProc(status);
    });
    FJobID.store(-1);
    return false;
  }
  auto threadTask = std::make_shared<TThreadTask>();
  threadTask->JobID = jobID;
  threadTask->Finished = threadTask->Done.get_future().share();
  {
    std::lock_guard lock(FThreadTaskLock);
    FThreadTask = threadTask;
  }
  std::thread([job = shared_from_this(), threadTask]() mutable {
    TNServerJob* const body = job.get();
    body->RunInBackground(std::move(job), threadTask);
  }).detach();
  return true;
}

void TNServerJob::Send() {
  FResultData.clear();
  FResultData = FServer->ProcessJob(FTaskDoc.Xml());
}

void TNServerJob::Follow(int32_t jobID,
                         const std::function<void(const TNServerJobStatus&)>& onStatus) {
  try {
    for (std::size_t poll = 0;; ++poll) {
      const TNServerJobStatus status = FServer->GetJobStatus(jobID);
      onStatus(status);
      if (status.Complete()) break;
      JobSleeper().Sleep(JobPollDelay(poll));
    }
    FResultData = FServer->FetchJob(jobID);
  } catch (...) {
    FResultData = ExceptionResultData(std::current_exception());
  }
}

// Status procedures run on the main thread while this thread waits for them; a
// status that the main loop drops unrun ends the poll as a failure.
//
// The worker's reference to its job travels to the main thread with the result:
// the job's procedures (and the status window they hold) must be freed there, not
// on this thread.
void TNServerJob::RunInBackground(std::shared_ptr<TNServerJob> self,
                                  const TThreadTaskPtr& threadTask) {
  std::exception_ptr machineryError;
  try {
    // A job whose flags leave the sending to the worker is sent first, from here.
    if (threadTask->JobID.load() < 0) threadTask->JobID.store(SendForJob());
    const int32_t jobID = threadTask->JobID.load();
    if (jobID >= 0) Follow(jobID, [this](const TNServerJobStatus& status) {
      if (!FHasStatusProc.load()) return;
      auto shown = std::make_shared<std::promise<void>>();
      std::future<void> done = shown->get_future();
      platform::MainLoop().Post([this, status, shown] {
        try {
          if (FStatusProc) FStatusProc(status);
          shown->set_value();
        } catch (...) {
          shown->set_exception(std::current_exception());
        }
      });
      done.get();
    });
  } catch (...) {
    machineryError = std::current_exception();
  }
  {
    std::lock_guard lock(FThreadTaskLock);
    if (FThreadTask == threadTask) FThreadTask.reset();
  }
  if (machineryError) {
    // The machinery itself failed: the error is raised on the main thread.
    platform::MainLoop().Post([self = std::move(self), machineryError] {
      std::rethrow_exception(machineryError);
    });
  } else {
    platform::MainLoop().Post([self = std::move(self)] { self->DeliverResult(); });
  }
  threadTask->Done.set_value();
}

void TNServerJob::DeliverResult() {
  const INServerJobPtr self = shared_from_this();
  bool redo = false;
  if (FResultProc) FResultProc(self, redo);
  RunLoop(false, redo);
}

TNServerJob::TThreadTaskPtr TNServerJob::ThreadTask() {
  std::lock_guard lock(FThreadTaskLock);
  return FThreadTask;
}

bool TNServerJob::IsRunning() { return FJobID.load() >= 0 || ThreadTask() != nullptr; }

int32_t TNServerJob::GetJobID() {
  const int32_t jobID = FJobID.load();
  if (jobID >= 0) return jobID;
  const TThreadTaskPtr threadTask = ThreadTask();
  return threadTask ? threadTask->JobID.load() : -1;
}

void TNServerJob::Wait() {
  const TThreadTaskPtr threadTask = ThreadTask();
  if (!threadTask) return;
  threadTask->Finished.wait();
  std::lock_guard lock(FThreadTaskLock);
  if (FThreadTask == threadTask) FThreadTask.reset();
}

void TNServerJob::Cancel() {
  const int32_t jobID = GetJobID();
  if (jobID < 0) return;
  // Whether the job was still running does not matter: polling goes on until the
  // server reports the job complete.
  FServer->CancelJob(jobID);
}

}  // namespace olm
