#pragma once
// One execution of an XML task on the application server (INServerJob): sends the
// task, follows a server job that the server started with status polls (backing
// off from 100 ms to 30 s), fetches its result and hands the finished job to the
// result procedure, again while that procedure asks for a redo.
//
// Failures of sending, polling and fetching never escape the job: they become its
// result data ("exception:" document, or an "OLM-" text unchanged).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/xml_node.h"
#include "updater/server/server_job.h"

namespace olm {

inline constexpr char kJobStartedText[] = "job started:";

// Waits between the status polls of a server job. Replaceable so that tests do not
// sleep. Implementations must be safe to call from any thread.
class IJobSleeper {
 public:
  virtual ~IJobSleeper() = default;
  virtual void Sleep(std::chrono::milliseconds delay) = 0;
};

// Puts `sleeper` in place of the process-wide sleeper (null restores the real one)
// and returns the one used before. The caller keeps owning `sleeper` and restores
// the previous one before freeing it; no job may be polling meanwhile.
IJobSleeper* ReplaceJobSleeper(IJobSleeper* sleeper);
IJobSleeper& JobSleeper();

// The wait after status poll `poll` (from 0): 100, 500, 1000, 2000, 4000, 8000,
// 16000 ms, then 30 s.
std::chrono::milliseconds JobPollDelay(std::size_t poll);

// The MD5 (lower-case hex) of the element name and the values of the attributes
// action, ID, VERSION, DOCUMENT_ID, DOCUMENTCLASS_ID and ref_name, which the server
// recomputes to accept the task.
std::string TaskTrustCode(const TXMLNode& task);
// Adds "timeout" (not waiting, only when absent), "TRUST_CODE" and "zip_result" to
// a task element before it is sent.
void PrepareTaskForSending(const TXMLNode& task, bool wait, bool serverCompression);

// The result data of a client-side failure: an "OLM-" message unchanged, else
// "exception:" with an ERROR element (the code of an ENError or the error code of
// an EOSError; none for other errors) and its MESSAGE.
std::string ExceptionResultData(const std::exception_ptr& error);

// Ownership: shared (std::shared_ptr), created with Create; a worker keeps its job
// alive. Driven from the main thread; GetJobID, IsRunning and Cancel read the
// running poll atomically; the result data is read once the job has finished.
class TNServerJob final : public INServerJob,
                          public std::enable_shared_from_this<TNServerJob> {
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  // Bit 0 of the flags: the task is sent from the calling thread.
  static constexpr int32_t kSendFromCaller = 1;

  // `server` is not owned and must outlive the job.
  static std::shared_ptr<TNServerJob> Create(TNServer* server, TXMLNode taskDoc,
                                             int32_t flags = kSendFromCaller);
  TNServerJob(TPrivate, TNServer* server, TXMLNode taskDoc, int32_t flags);

  TNServer* GetServer() override { return FServer; }
  TXMLNode GetTaskDoc() override { return FTaskDoc; }
  void SetTaskDoc(TXMLNode taskDoc) override { FTaskDoc = std::move(taskDoc); }
  bool IsRunning() override;
  const std::string& GetResultData() override { return FResultData; }
  void SetResultData(std::string resultData) override { FResultData = std::move(resultData); }
  std::string TakeResultData() override { return std::exchange(FResultData, std::string()); }
  TNServerJobStatusProc GetStatusProc() override { return FStatusProc; }
  void SetStatusProc(TNServerJobStatusProc statusProc) override {
    FHasStatusProc.store(static_cast<bool>(statusProc));
    FStatusProc = std::move(statusProc);
  }
  TNServerErrorList& GetErrorList() override { return FErrorList; }
  // With `wait` a started server job is polled on the calling thread. Without it,
  // a worker thread polls; status procedures, the result procedure (and a redo)
  // then run on the main thread through platform::MainLoop().
  void Run(bool wait, TNServerJobResultProc resultProc) override;
  // Blocks until the worker ends. Not on the main thread while a status procedure
  // is set: the worker waits for the main thread to run it.
  void Wait() override;
  void Cancel() override;
  int32_t GetJobID() override;
  int32_t Flags() const { return FFlags; }

 private:
  // The background poll of a started server job, shared by the job and its worker.
  struct TThreadTask {
    // The server job being polled; -1 until the worker has sent the task itself.
    std::atomic<int32_t> JobID{-1};
    std::promise<void> Done;
    std::shared_future<void> Finished;
  };
  using TThreadTaskPtr = std::shared_ptr<TThreadTask>;

  // Sends the task; a started server job is polled here (`wait`) or by a worker.
  // True when a worker took the job over.
  bool Start(bool wait);
  void Send();
  // Sends the task on this thread: the server job's identifier when the answer
  // says one started, else -1 with the result data (or the error's) in place.
  int32_t SendForJob();
  // Polls the server job until it is complete and fetches its result; a failure
  // becomes the result data. `onStatus` reports every status.
  void Follow(int32_t jobID, const std::function<void(const TNServerJobStatus&)>& onStatus);
  // The body of the worker thread; `self` is the worker's reference to this job,
  // handed to the main thread at the end.
  void RunInBackground(std::shared_ptr<TNServerJob> self, const TThreadTaskPtr& threadTask);
  // Main thread: the result procedure of a finished background run, with redo.
  void DeliverResult();
  // Redo loop from `redo` on: Start (not waiting), then the result procedure while
  // no worker is attached.
  void RunLoop(bool wait, bool redo);
  TThreadTaskPtr ThreadTask();

  TNServer* FServer;
  TXMLNode FTaskDoc;
  // Written by the worker only while it runs; the main thread reads it after the
  // worker's result has been handed over.
  std::string FResultData;
  TNServerJobStatusProc FStatusProc;  // main thread only
  std::atomic<bool> FHasStatusProc{false};  // lets the worker skip the main thread
  TNServerJobResultProc FResultProc;
  TNServerErrorList FErrorList;
  int32_t FFlags;
  // The server job polled on the calling thread; -1 when none.
  std::atomic<int32_t> FJobID{-1};
  std::mutex FThreadTaskLock;  // guards FThreadTask
  TThreadTaskPtr FThreadTask;
};

}  // namespace olm
