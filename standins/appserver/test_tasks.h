#pragma once
// "TEST": tasks of the stand-in's own for exercising the transport.
//   echo — the answer's "ECHO" child holds the received task's XML as text;
//   blob — an answer of exactly "size" bytes (at least the bare element),
//          for compression thresholds and throughput measurements.

#include "standins/appserver/task_handler.h"

namespace olm::appserver {

class TTestTasks : public ITaskHandler {
 public:
  TXMLNode Run(const TXMLNode& task, const TTaskCall& call) override;
  bool NeedsSession(const std::string&) const override { return false; }
};

}  // namespace olm::appserver
