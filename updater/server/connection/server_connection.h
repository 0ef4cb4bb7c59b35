#pragma once
// The transport of a server session: the operations that carry XML tasks and
// background jobs to the application server, over HTTP (http_connection.h) or
// over the server-interface library.
//
// Strings are UTF-8. Failures are raised as exceptions; a lost or unreachable
// server is an ENError with the code E_ABORT_CODE.
//
// Threads: one transport is shared by the main thread and the job threads; every
// operation may run on any thread while others run. SetSessionID and Disconnect
// are called by login and logout only.

#include <cstdint>
#include <memory>
#include <string>

#include "common/variant.h"

namespace olm {

class INServerConnection {
 public:
  virtual ~INServerConnection() = default;

  // "HTTP" or "CORBA".
  virtual std::string GetConnectionMode() = 0;
  // Prepares the transport for a login of `userName` (with a certificate when
  // `certificateLogin`).
  virtual void Connect(const std::string& userName, bool certificateLogin) = 0;
  // Forgets the session (its identifier becomes 0).
  virtual void Disconnect() = 0;
  // The session identifier sent with every later call.
  virtual void SetSessionID(int64_t sessionID) = 0;
  // Called before the logout task.
  virtual void PrepareClose() = 0;
  // Runs a task; the answer is the result text (a result document or a server error
  // text) or "job started:" followed by a server job identifier. With
  // `clientCompression` a long task travels compressed.
  virtual std::string ProcessJob(const std::string& task, bool clientCompression) = 0;
  // Starts a task as a server job and returns the job's identifier.
  virtual int32_t StartJob(const std::string& task) = 0;
  // Asks the server to cancel a job; true when it did.
  virtual bool CancelJob(int32_t jobID) = 0;
  // The job's status: an XML text (string variant) or a variant array of the six
  // values of TNServerJobStatus (job_status.h).
  virtual TVariant GetJobStatus(int32_t jobID) = 0;
  // The result text of a complete job.
  virtual std::string FetchJob(int32_t jobID) = 0;
  // The field lists of a data provider: an XML text (string variant) or a variant
  // array of the three lists.
  virtual TVariant GetMetadata(const std::string& providerName) = 0;
};
using INServerConnectionPtr = std::shared_ptr<INServerConnection>;

}  // namespace olm
