#pragma once
// Serves one server call: decodes it, logs it, applies the transport fault
// switches, dispatches on the operation ("method"), and frames the answer. Knows
// nothing of the HTTP library: the HTTP layer hands in a THttpCall and writes the
// TAnswer back (or drops the connection, or holds the answer back first).
//
// Threads: Handle may be called from any number of threads at once.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "standins/appserver/server_state.h"
#include "standins/appserver/task_runner.h"
#include "standins/appserver/wire_request.h"

namespace olm::appserver {

struct TAnswer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "text/plain; charset=utf-8";
  TFieldList Headers;
  bool Drop = false;                    // close the connection without an answer
  std::chrono::milliseconds Delay{0};  // hold the answer back this long
  // When positive: the body goes out one byte at a time, this pause before each
  // byte after the first (a long pause: an answer that stalls after one byte).
  std::chrono::milliseconds Trickle{0};
};

class TRouter {
 public:
  explicit TRouter(TServerState& state) : FState(state), FRunner(state) {}

  // Never raises: every failure is an error result (or, for a fault switch, the
  // transport fault it asks for).
  TAnswer Handle(const THttpCall& call);

 private:
  struct TCall;  // the state of one call while it is served

  bool ApplyTransportFaults(TCall& call);
  bool FollowRedirectChain(TCall& call);
  void Redirect(TCall& call, int status, int hop, int count, const std::string& location);
  void Dispatch(TCall& call);
  void RunTask(TCall& call);
  void StartJob(TCall& call);
  void JobCall(TCall& call);
  void Metadata(TCall& call);
  bool AnswerResultFault(TCall& call);
  bool CheckSession(TCall& call);
  void Frame(TCall& call);
  void Record(TCall& call);

  TServerState& FState;
  TTaskRunner FRunner;
};

}  // namespace olm::appserver
