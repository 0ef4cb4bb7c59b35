#pragma once
// The control endpoint, through which a test changes the server between calls
// without restarting it:
//   POST /control            JSON object; every member is optional:
//       "faults": [...]        replaces the fault rules
//       "add_faults": [...]    appends fault rules
//       "clear_faults": true   removes every fault rule
//       "clear_log": true      forgets the logged calls, numbering starts at 1 again
//       "sessions": {...}      changes users and the session check (as in the file)
//       "jobs": {...}          changes which tasks run as jobs and their polls
//   GET /control/requests    the logged calls, a JSON array
//   GET /control/faults      the fault rules with their "seen" and "fired" counts
// Control calls are neither numbered nor logged, and no fault applies to them.

#include <string>
#include <string_view>

#include "standins/appserver/server_state.h"

namespace olm::appserver {

struct TControlAnswer {
  int Status = 200;
  std::string Body;  // JSON
};

// Never raises: a malformed message is answered with 400 and {"error": "..."}.
TControlAnswer ApplyControl(TServerState& state, std::string_view body);
std::string RequestsJson(const TServerState& state);
std::string FaultsJson(const TServerState& state);

}  // namespace olm::appserver
