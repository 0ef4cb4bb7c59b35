#pragma once
// XML tasks and the jobs that run them on the application server.
//
// A task (`INServerTask`) is one XML element in a document of its own, bound to a
// session; executing it creates a job (`INServerJob`): one execution of the task,
// with its result data, an optional background poll of a server-side job, and
// cancelling. Both are used through std::shared_ptr and live as long as their last
// owner (a running background poll keeps its job alive).
//
// Threads: tasks and jobs are driven from the main thread. Result procedures and
// error handlers run on the main thread; status procedures are run on the main
// thread while the polling worker waits for them. IsRunning, Cancel and GetJobID
// may race with the worker that detaches its poll, so implementations read and
// replace that reference atomically.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/variant.h"
#include "common/xml_node.h"
#include "updater/server/job_status.h"

namespace olm {

// The server session (defined with the session); jobs and tasks refer to it
// without owning it.
class TNServer;

class INServerError;  // server_error.h
using INServerErrorPtr = std::shared_ptr<INServerError>;
using TNServerErrorList = std::vector<INServerErrorPtr>;

class INServerJob;
using INServerJobPtr = std::shared_ptr<INServerJob>;
class INServerTask;
using INServerTaskPtr = std::shared_ptr<INServerTask>;

// Progress of a running server job; called on the main thread.
using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& status)>;
// The finished job, as it is; setting `redo` runs the job again.
using TNServerJobResultProc = std::function<void(const INServerJobPtr& job, bool& redo)>;
// The finished job with its error result (null when none); setting `redo` runs the
// job again with its (possibly changed) task document.
using TNServerTaskResultProc =
    std::function<void(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo)>;
// The result text of the finished job with its error result (null when none).
using TNServerResultDataProc =
    std::function<void(const std::string& resultData, const INServerErrorPtr& error)>;

// Bits of the execution flags of INServerTask::Exec.
inline constexpr int32_t kExecShowStatus = 16;   // status window while a started job runs
inline constexpr int32_t kExecModalStatus = 32;  // the window is modal
inline constexpr int32_t kExecCancelButton = 64;
inline constexpr int32_t kExecBackgroundButton = 128;
inline constexpr int32_t kExecDefaultFlags = 240;  // all four

// One execution of a task.
class INServerJob {
 public:
  virtual ~INServerJob() = default;

  virtual TNServer* GetServer() = 0;
  // The task element (the root of the job's own task document). Error handlers
  // change it before a redo (ignore requests, removed items of a "TASK" bundle).
  virtual TXMLNode GetTaskDoc() = 0;
  virtual void SetTaskDoc(TXMLNode taskDoc) = 0;
  // A background poll of a server job is attached.
  virtual bool IsRunning() = 0;
  // The result text: the server's answer, or an error result text.
  virtual const std::string& GetResultData() = 0;
  virtual void SetResultData(std::string resultData) = 0;
  // The result text handed over, for a finished job whose result nothing reads
  // again; a job that keeps its own text may give a copy.
  virtual std::string TakeResultData() { return GetResultData(); }
  virtual TNServerJobStatusProc GetStatusProc() = 0;
  virtual void SetStatusProc(TNServerJobStatusProc statusProc) = 0;
  // Errors collected by the job; owned by the job.
  virtual TNServerErrorList& GetErrorList() = 0;
  // Sends the task; calls `resultProc` with the finished job, again while it sets
  // redo. With `wait` the call returns after the job has finished.
  virtual void Run(bool wait, TNServerJobResultProc resultProc) = 0;
  // Blocks until an attached background poll ends, then detaches it.
  virtual void Wait() = 0;
  // Asks the server to cancel the running server job.
  virtual void Cancel() = 0;
  // The server job identifier of the running background poll; -1 when none.
  virtual int32_t GetJobID() = 0;
};

// An XML task bound to a session. The Exec family runs it as a job; a server error
// result goes through the error handlers (server_error.h) before it reaches the
// caller, except with the raw TNServerJobResultProc form.
//
// Overloads taking a procedure tell the procedure types apart by their parameters;
// pass a lambda or a typed procedure, not a bare nullptr.
class INServerTask {
 public:
  virtual ~INServerTask() = default;

  virtual TNServer* GetServer() = 0;
  // The task element.
  virtual TXMLNode GetDoc() = 0;
  // The XML text of the element, without declaration.
  virtual std::string GetXML() = 0;
  virtual TVariant GetAttribute(const std::string& name) = 0;
  virtual void SetAttribute(const std::string& name, const TVariant& value) = 0;
  // The character data of the named child; null when the child is absent.
  virtual TVariant GetParam(const std::string& name) = 0;
  // Makes the named child hold one character-data section with `value`.
  virtual void SetParam(const std::string& name, const TVariant& value) = 0;

  // The core form: the finished job and its error go to `resultProc`.
  virtual void Exec(bool wait, int32_t flags, INServerJobPtr& job,
                    TNServerTaskResultProc resultProc) = 0;
  // The result data and the error go to `dataProc`.
  virtual void Exec(bool wait, int32_t flags, INServerJobPtr& job,
                    TNServerResultDataProc dataProc) = 0;
  // The result data (complete when `wait`).
  virtual std::string Exec(bool wait, int32_t flags) = 0;
  virtual void Exec(bool wait, int32_t flags, std::string& resultData) = 0;
  // As the forms above with kExecDefaultFlags.
  virtual void Exec(bool wait, TNServerTaskResultProc resultProc, INServerJobPtr& job) = 0;
  virtual void Exec(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) = 0;
  virtual void Exec(bool wait, TNServerResultDataProc dataProc) = 0;
  // Waits for the result text, with kExecDefaultFlags.
  virtual std::string Exec() = 0;
  virtual void Exec(std::string& resultText) = 0;
  // Waits for the result and parses it: the result's root element.
  virtual void Exec(TXMLNode& resultRoot) = 0;
  // The raw job callback: no error interpretation.
  virtual void Exec(bool wait, int32_t flags, INServerJobPtr& job,
                    TNServerJobResultProc resultProc) = 0;
};

}  // namespace olm
