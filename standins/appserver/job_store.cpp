/*
 * Holds results of finished tasks by job number and releases each one after a set number of polls.
 * Start copies the configured poll count into the job, Poll counts up to it, and Fetch moves the
 * result out and erases the entry. Cancel jumps the count to its end and sets a flag that Fetch
 * looks at first. One mutex covers both the jobs and the configuration; Get relies on its caller
 * holding it.
 */
#include "standins/appserver/job_store.h"

#include <algorithm>

#include "common/strings.h"
#include "common/xml_node.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

TJobStore::TJobStore(TJobConfig config) : FConfig(std::move(config)) {}

void TJobStore::Configure(const nlohmann::json& json) {
  std::lock_guard lock(FLock);
  // The current configuration is passed in along with the JSON. Jobs already started keep their
  // work amount, since Start copied it.
  FConfig = ParseJobConfig(json, FConfig);
}

bool TJobStore::RunsInBackground(const std::string& task, const std::string& action) const {
  std::lock_guard lock(FLock);
  return std::any_of(FConfig.Background.begin(), FConfig.Background.end(),
                     [&](const std::string& rule) {
                       if (rule == "*") return true;
                       // A rule is "*", a task, or task/action: "Orders" covers all actions of
                       // Orders, "Orders/Save" only Save.
                       const size_t slash = rule.find('/');
                       if (slash == std::string::npos) return SameText(rule, task);
                       return SameText(rule.substr(0, slash), task) &&
                              SameText(rule.substr(slash + 1), action);
                     });
}

int32_t TJobStore::Start(std::string result, bool compress, std::string taskName) {
  std::lock_guard lock(FLock);
  const int32_t id = FNextId++;
  // With Polls = 0 the job is complete from the start: it can be fetched without a poll, and
  // Cancel returns false.
  FJobs[id] = TJob{std::move(result), compress, std::move(taskName), FConfig.Polls, 0, false};
  return id;
}

// Call with FLock held; locking again here would deadlock. The reference is good until the job is
// erased.
TJobStore::TJob& TJobStore::Get(int32_t id) {
  const auto it = FJobs.find(id);
  if (it == FJobs.end())
    throw ETaskError(kCodeUnknownJob, "Задание не найдено: " + std::to_string(id));
  return it->second;
}

TJobStatus TJobStore::Poll(int32_t id) {
  std::lock_guard lock(FLock);
  TJob& job = Get(id);
  // The cap makes extra polls harmless: a work amount of 2 reports 1, 2, 2.
  job.Completion = std::min(job.Completion + 1, job.WorkAmount);
  return {job.WorkAmount, job.Completion, job.Cancelled ? "Задание отменено" : job.TaskName};
}

bool TJobStore::Cancel(int32_t id) {
  std::lock_guard lock(FLock);
  const auto it = FJobs.find(id);
  if (it == FJobs.end() || it->second.Cancelled || it->second.Completion >= it->second.WorkAmount)
    return false;
  it->second.Cancelled = true;
  it->second.Completion = it->second.WorkAmount;
  return true;
}

TFetchedJob TJobStore::Fetch(int32_t id) {
  std::lock_guard lock(FLock);
  TJob& job = Get(id);
  // Comes before the completion test because a cancelled job also counts as complete and would
  // otherwise hand out its result.
  if (job.Cancelled) {
    FJobs.erase(id);
    throw ETaskError(kCodeJobCancelled, "Задание отменено");
  }
  if (job.Completion < job.WorkAmount)
    throw ETaskError(kCodeJobNotComplete, "Задание ещё не завершено: " + std::to_string(id));
  // The result must be moved out before the erase, which destroys the job it belongs to.
  TFetchedJob fetched{std::move(job.Result), job.Compress};
  FJobs.erase(id);
  return fetched;
}

size_t TJobStore::Count() const {
  std::lock_guard lock(FLock);
  return FJobs.size();
}

// Only the global figures come from the job; the local ones are fixed.
std::string JobStatusXml(int32_t id, const TJobStatus& status) {
  const TXMLNode root = NewXMLRoot("JOB");
  root.SetAttribute("job_id", std::to_string(id));
  const TXMLNode node = root.AppendChild("status");
  node.SetAttribute("global_work_amount", std::to_string(status.WorkAmount));
  node.SetAttribute("global_completion_status", std::to_string(status.Completion));
  node.SetAttribute("global_task_name", status.TaskName);
  node.SetAttribute("local_work_amount", "0");
  node.SetAttribute("local_completion_status", "0");
  node.SetAttribute("local_task_name", "");
  return root.Xml();
}

}  // namespace olm::appserver
