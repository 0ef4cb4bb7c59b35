#pragma once
// Background jobs. The server runs the task at once and keeps its result; the job
// then "advances" by one unit per status poll until its work amount is reached,
// so a client sees progress over polls without anything running in the
// background. Cancelling makes the job complete; its fetch then answers the
// cancellation error. A fetched job is forgotten.
//
// Threads: all member functions may be called from any thread (one mutex).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "standins/appserver/server_config.h"

namespace olm::appserver {

struct TJobStatus {
  int WorkAmount = 0;
  int Completion = 0;
  std::string TaskName;
};

struct TFetchedJob {
  std::string Result;
  bool Compress = false;  // the task asked for compressed results
};

class TJobStore {
 public:
  explicit TJobStore(TJobConfig config);

  // Whether "job_process" starts a job for this task instead of answering at once.
  bool RunsInBackground(const std::string& task, const std::string& action) const;
  // Keeps the finished task's result; returns the new job identifier.
  int32_t Start(std::string result, bool compress, std::string taskName);
  // One poll: advances the job and returns its status. Unknown job: ETaskError.
  TJobStatus Poll(int32_t id);
  // True when the job was still running (it is now complete and cancelled).
  bool Cancel(int32_t id);
  // The result of a complete job, which is then forgotten. ETaskError for an
  // unknown, running or cancelled job (the cancelled one is forgotten too).
  TFetchedJob Fetch(int32_t id);
  size_t Count() const;

  void Configure(const nlohmann::json& json);

 private:
  struct TJob {
    std::string Result;
    bool Compress = false;
    std::string TaskName;
    int WorkAmount = 0;
    int Completion = 0;
    bool Cancelled = false;
  };
  TJob& Get(int32_t id);

  mutable std::mutex FLock;
  TJobConfig FConfig;
  std::map<int32_t, TJob> FJobs;
  int32_t FNextId = 1;
};

// The status answer: a root "JOB" with "job_id" and a child "status".
std::string JobStatusXml(int32_t id, const TJobStatus& status);

}  // namespace olm::appserver
