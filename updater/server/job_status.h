#pragma once
// The progress of a background job on the server, as its status poll reports it.

#include <cstdint>
#include <string>

namespace olm {

// A value type. Its wire forms: the attributes global_work_amount,
// global_completion_status, global_task_name, local_work_amount,
// local_completion_status and local_task_name of a "status" element (HTTP), or a
// variant array of the six values in this order (CORBA).
struct TNServerJobStatus {
  int32_t globalWorkAmount = 0;
  int32_t globalCompletionStatus = 0;
  std::string globalTaskName;
  int32_t localWorkAmount = 0;
  int32_t localCompletionStatus = 0;
  std::string localTaskName;

  // The job is finished when its completion has reached its work amount (so a
  // status of 0 of 0 is complete at once).
  bool Complete() const { return globalCompletionStatus >= globalWorkAmount; }
};

}  // namespace olm
