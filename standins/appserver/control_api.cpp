/*
 * Applies a JSON control message to the running server state and prints that state's log and fault
 * rules as JSON. ApplyControl parses the body, Apply reads the members and then makes the changes,
 * and a std::exception from Apply becomes a 400 answer.
 */
#include "standins/appserver/control_api.h"

#include "standins/appserver/json_reader.h"

namespace olm::appserver {

namespace {

std::string Dump(const nlohmann::json& json) {
  // The replace handler puts U+FFFD for bytes that are not valid UTF-8, where the default one
  // would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Apply(TServerState& state, const nlohmann::json& message) {
  TJsonObject object(message, "control");
  std::optional<std::vector<TFaultRule>> replace, add;
  if (const nlohmann::json* faults = object.Get("faults")) replace = ParseFaultRules(*faults);
  if (const nlohmann::json* faults = object.Get("add_faults")) add = ParseFaultRules(*faults);
  bool clearFaults = false, clearLog = false;
  object.Read("clear_faults", clearFaults);
  object.Read("clear_log", clearLog);
  const nlohmann::json* sessions = object.Get("sessions");
  const nlohmann::json* jobs = object.Get("jobs");
  object.CheckAllRead();

  // Changes begin after the fault rules and flags are read, so an error up there leaves the state
  // as it was. With both members present, "faults" replaces the rules first and "add_faults" then
  // extends the new list.
  if (sessions) state.Sessions.Configure(*sessions);
  if (jobs) state.Jobs.Configure(*jobs);
  if (clearFaults) state.Faults.Clear();
  if (replace) state.Faults.Replace(std::move(*replace));
  if (add) state.Faults.Add(std::move(*add));
  if (clearLog) state.Log.Clear();
}

}  // namespace

TControlAnswer ApplyControl(TServerState& state, std::string_view body) {
  const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded()) return {400, Dump({{"error", "not valid JSON"}})};
  try {
    Apply(state, message);
  } catch (const std::exception& e) {
    return {400, Dump({{"error", e.what()}})};
  }
  return {200, Dump({{"ok", true}})};
}

std::string RequestsJson(const TServerState& state) { return Dump(state.Log.Records()); }

std::string FaultsJson(const TServerState& state) { return Dump(state.Faults.Describe()); }

}  // namespace olm::appserver
