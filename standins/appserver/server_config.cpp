/*
 * Turns a JSON document into a complete server configuration. LoadServerConfig reads the file and
 * passes the parsed document to ParseServerConfig, which takes the top-level values first and then
 * gives each nested section to its own parser. A parser wraps its object in a reader, starts from
 * a value that already holds defaults, lets the reads replace what the document names, and calls
 * CheckAllRead after its last read. The session parser gets its starting value from the caller, so
 * a running store can apply a partial change through it.
 */
#include "standins/appserver/server_config.h"

#include <fstream>
#include <sstream>

#include "standins/appserver/json_reader.h"

namespace olm::appserver {

namespace {

// A null pointer stands for an absent member and gives an empty map, so callers can hand over the
// result of Get directly. `where` only serves error texts: key "a" under "sessions.users" is
// passed on as "sessions.users.a".
std::map<std::string, std::string> ReadTextMap(const nlohmann::json* json, const std::string& where) {
  std::map<std::string, std::string> map;
  if (!json) return map;
  if (!json->is_object()) throw EConvertError(where + ": a JSON object is expected");
  for (const auto& [key, value] : json->items()) map[key] = ScalarText(value, where + "." + key);
  return map;
}

// Keeps the order of the array. An item without "required" keeps the default true, and an empty
// array gives an empty list, which EffectiveResources treats like no list at all.
std::vector<TResourceDef> ParseResources(const nlohmann::json& json) {
  if (!json.is_array()) throw EConvertError("update.resources: an array is expected");
  std::vector<TResourceDef> resources;
  for (const nlohmann::json& item : json) {
    TJsonObject object(item, "update.resources");
    TResourceDef resource;
    object.Read("name", resource.Name);
    object.Read("caption", resource.Caption);
    object.Read("required", resource.Required);
    object.Read("masks", resource.Masks);
    object.CheckAllRead();
    resources.push_back(std::move(resource));
  }
  return resources;
}

TUpdateConfig ParseUpdateConfig(const nlohmann::json& json) {
  TJsonObject object(json, "update");
  TUpdateConfig config;
  // The member is read as text and converted to a path afterwards; when it is absent the path
  // stays empty.
  std::string folder;
  object.Read("reference_folder", folder);
  config.ReferenceFolder = folder;
  if (const nlohmann::json* resources = object.Get("resources"))
    config.Resources = ParseResources(*resources);
  config.Attributes = ReadTextMap(object.Get("attributes"), "update.attributes");
  object.Read("client_updater_params", config.UpdaterParams);
  object.Read("leading_backslash", config.LeadingBackslash);
  object.Read("compare_time", config.CompareTime);
  object.Read("piece_size", config.PieceSize);
  object.CheckAllRead();
  return config;
}

std::map<std::string, TDataSet> ParseDataSets(const nlohmann::json& json) {
  if (!json.is_object()) throw EConvertError("datasets: a JSON object is expected");
  std::map<std::string, TDataSet> sets;
  for (const auto& [name, item] : json.items()) sets[name] = ParseDataSet(item, "datasets." + name);
  return sets;
}

void ReadTopLevel(TJsonObject& object, TServerConfig& config) {
  object.Read("port", config.Port);
  object.Read("corba_port", config.CorbaPort);
  std::string log;
  object.Read("log", log);
  config.LogFile = log;
  object.Read("threads", config.Threads);
  object.Read("check_trust_code", config.CheckTrustCode);
  // Read through a signed type so that a negative number can be refused; converted straight to
  // size_t, -1 would become a huge threshold. Starting from the current value keeps 8192 when the
  // member is absent.
  int64_t threshold = static_cast<int64_t>(config.CompressThreshold);
  object.Read("compress_threshold", threshold);
  if (threshold < 0) throw EConvertError("compress_threshold: not negative expected");
  config.CompressThreshold = static_cast<size_t>(threshold);
  int64_t cacheMB = static_cast<int64_t>(config.AnswerCacheMB);
  object.Read("answer_cache_mb", cacheMB);
  if (cacheMB < 0) throw EConvertError("answer_cache_mb: not negative expected");
  config.AnswerCacheMB = static_cast<size_t>(cacheMB);
}

}  // namespace

TSessionConfig ParseSessionConfig(const nlohmann::json& json, TSessionConfig base) {
  TJsonObject object(json, "sessions");
  bool anonymous = true;
  object.Read("anonymous", anonymous);
  // Removed before the configured users are added, so {"anonymous": false, "users": {"nobody":
  // "x"}} still ends with a user "nobody", whose password is "x".
  if (!anonymous) base.Users.erase("nobody");
  for (const auto& [name, password] : ReadTextMap(object.Get("users"), "sessions.users"))
    base.Users[name] = password;
  // Configured users are merged into the base, but this table is replaced as a whole, and only
  // when the member is present. An empty object therefore clears it, which changes how CertLogin
  // treats unknown serials.
  if (object.Has("cert_users"))
    base.CertUsers = ReadTextMap(object.Get("cert_users"), "sessions.cert_users");
  object.Read("existing", base.Existing);
  object.Read("can_overwrite", base.CanOverwrite);
  object.Read("require", base.Require);
  object.Read("first_id", base.FirstId);
  object.CheckAllRead();
  return base;
}

TJobConfig ParseJobConfig(const nlohmann::json& json, TJobConfig base) {
  TJsonObject object(json, "jobs");
  object.Read("background", base.Background);
  object.Read("polls", base.Polls);
  object.CheckAllRead();
  // Tested after reading, so a value inherited from the base is covered too; zero is accepted.
  if (base.Polls < 0) throw EConvertError("jobs.polls: not negative expected");
  return base;
}

TServerConfig ParseServerConfig(const nlohmann::json& json) {
  TJsonObject object(json, "config");
  TServerConfig config;
  ReadTopLevel(object, config);
  if (const nlohmann::json* sessions = object.Get("sessions"))
    config.Sessions = ParseSessionConfig(*sessions, config.Sessions);
  if (const nlohmann::json* update = object.Get("update")) config.Update = ParseUpdateConfig(*update);
  if (const nlohmann::json* jobs = object.Get("jobs")) config.Jobs = ParseJobConfig(*jobs, config.Jobs);
  // The parsed sets replace the default map, so a document with "datasets" loses the built-in
  // "BUDGETS" unless it defines that name itself.
  if (const nlohmann::json* sets = object.Get("datasets")) config.DataSets = ParseDataSets(*sets);
  if (const nlohmann::json* faults = object.Get("faults")) config.Faults = ParseFaultRules(*faults);
  // A new section has to be fetched above this call, like the ones before it.
  object.CheckAllRead();
  return config;
}

TServerConfig LoadServerConfig(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EOSError::Last("\r" + file.string());
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions switched off, a syntax error comes back as a discarded value, which lets the
  // next line raise an error that names the file. An empty file takes the same way.
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) throw EConvertError(file.string() + ": not valid JSON");
  return ParseServerConfig(json);
}

// The last fallback of EffectiveResources. "INI" is the only entry that is not required.
std::vector<TResourceDef> BuiltInResources() {
  return {{"INI", "Конфигурация подключения", false, {"*.INI"}},
          {"UPDATER", "Обновление клиентской части", true, {"UPDATER.EXE"}},
          {"CLIENT",
           "Клиентское приложение",
           true,
           {"CLIENTSHELL.EXE", "*.OCX", "DROPCACHE.BAT", "*.BPL"}}};
}

}  // namespace olm::appserver
