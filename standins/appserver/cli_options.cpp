/*
 * Turns command-line arguments into a TServerConfig and lists the known flags for the standard
 * options. ParseCommandLine first sorts the arguments into value flags and switches, then applies
 * them in three passes: configuration files, value flags, switches. Two tables map a flag to the
 * action that changes the configuration, and StandardOptions takes its names from the same tables.
 * An unknown flag, a missing value or a malformed number raises EConvertError.
 */
#include "standins/appserver/cli_options.h"

#include <charconv>
#include <functional>
#include <map>

#include "platform/exception.h"

namespace olm::appserver {

namespace {

using TFlagAction = std::function<void(TServerConfig&, const std::string&)>;

// The whole text must be a decimal int: "-5" passes, while "", "+5", " 80", "80x" and numbers
// beyond the range of int are refused.
int ToInt(const std::string& flag, const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw EConvertError(flag + ": an integer is expected, not \"" + text + "\"");
  return value;
}

// Splits at the first "=", so a password may contain more of them: "ann=a=b" gives user "ann" the
// password "a=b". Repeating a name keeps the last password.
void AddUser(TServerConfig& config, const std::string& value) {
  const size_t eq = value.find('=');
  if (eq == std::string::npos) throw EConvertError("--user: NAME=PASSWORD is expected");
  config.Sessions.Users[value.substr(0, eq)] = value.substr(eq + 1);
}

void AddFault(TServerConfig& config, const std::string& value) {
  // With exceptions turned off, parse reports bad JSON as a discarded value, which becomes the
  // same error type as other bad arguments.
  const nlohmann::json json = nlohmann::json::parse(value, nullptr, false);
  if (json.is_discarded()) throw EConvertError("--fault: not valid JSON: " + value);
  config.Faults.push_back(ParseFaultRule(json));
}

// Flags that take a value.
const std::map<std::string, TFlagAction>& ValueFlags() {
  // Flags that assign keep the last value when repeated; --user, --existing-session, --background
  // and --fault add to what the configuration file gave.
  static const std::map<std::string, TFlagAction> kFlags = {
      {"--port", [](TServerConfig& c, const std::string& v) { c.Port = ToInt("--port", v); }},
      {"--corba-port", [](TServerConfig& c, const std::string& v) { c.CorbaPort = ToInt("--corba-port", v); }},
      {"--log", [](TServerConfig& c, const std::string& v) { c.LogFile = v; }},
      {"--reference", [](TServerConfig& c, const std::string& v) { c.Update.ReferenceFolder = v; }},
      {"--user", AddUser},
      {"--existing-session",
       [](TServerConfig& c, const std::string& v) { c.Sessions.Existing.push_back(v); }},
      {"--background", [](TServerConfig& c, const std::string& v) { c.Jobs.Background.push_back(v); }},
      {"--job-polls", [](TServerConfig& c, const std::string& v) { c.Jobs.Polls = ToInt("--job-polls", v); }},
      {"--fault", AddFault},
      {"--compress-threshold",
       [](TServerConfig& c, const std::string& v) {
         // A negative number counts as 0; cast directly, -1 would become the largest size_t.
         c.CompressThreshold = static_cast<size_t>(std::max(0, ToInt("--compress-threshold", v)));
       }},
      {"--answer-cache-mb",
       [](TServerConfig& c, const std::string& v) {
         c.AnswerCacheMB = static_cast<size_t>(std::max(0, ToInt("--answer-cache-mb", v)));
       }},
  };
  return kFlags;
}

// Flags without a value.
const std::map<std::string, std::function<void(TServerConfig&)>>& SwitchFlags() {
  static const std::map<std::string, std::function<void(TServerConfig&)>> kFlags = {
      {"--no-overwrite", [](TServerConfig& c) { c.Sessions.CanOverwrite = false; }},
      {"--no-trust-check", [](TServerConfig& c) { c.CheckTrustCode = false; }},
      {"--no-session-check", [](TServerConfig& c) { c.Sessions.Require = false; }},
  };
  return kFlags;
}

// "--name value" or "--name=value".
std::pair<std::string, std::optional<std::string>> SplitFlag(const std::string& arg) {
  // Splitting at the first "=" keeps later ones in the value: "--user=ann=x" becomes "--user" and
  // "ann=x". "--port=" yields an empty value, not a missing one, so the next argument is not
  // consumed.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

}  // namespace

TCliOptions ParseCommandLine(const std::vector<std::string>& args) {
  TCliOptions options;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> switches;
  for (size_t i = 0; i < args.size(); ++i) {
    auto [flag, value] = SplitFlag(args[i]);
    if (flag == "--help" || flag == "-h") {
      options.Help = true;
    } else if (SwitchFlags().contains(flag) && !value) {
      // Reached only without a value: "--no-overwrite=1" falls through and ends as an unknown
      // argument.
      switches.push_back(flag);
    } else if (flag == "--config" || ValueFlags().contains(flag)) {
      if (!value && i + 1 >= args.size()) throw EConvertError(flag + ": a value is expected");
      // The next argument is consumed whatever it looks like: "--log --port" sets the log file to
      // "--port".
      values.emplace_back(flag, value ? *value : args[++i]);
    } else {
      throw EConvertError("unknown argument \"" + args[i] + "\"");
    }
  }
  // Loading replaces the whole configuration, so files go first and flags override them wherever
  // they stand: "--port 9000 --config a.json" still ends with port 9000. Of several --config files
  // the last one wins.
  for (const auto& [flag, value] : values)
    if (flag == "--config") options.Config = LoadServerConfig(value);
  for (const auto& [flag, value] : values)
    if (flag != "--config") ValueFlags().at(flag)(options.Config, value);
  for (const std::string& flag : switches) SwitchFlags().at(flag)(options.Config);
  return options;
}

const TStandardOptions& StandardOptions() {
  static const std::string usage = UsageText();
  // The string_views in the options below point into these strings, so the vector must be static
  // and stay unchanged once filled.
  static const std::vector<std::string> names = [] {
    // --config is in neither table, because ParseCommandLine applies it ahead of them, so it is
    // added by hand.
    std::vector<std::string> all{"--config"};
    for (const auto& [flag, action] : ValueFlags()) all.push_back(flag);
    for (const auto& [flag, action] : SwitchFlags()) all.push_back(flag);
    return all;
  }();
  static const TStandardOptions options{"olm-appserver", usage,
                                        std::vector<std::string_view>(names.begin(), names.end())};
  return options;
}

// Written apart from the tables: a new flag needs a line here too, and the defaults quoted here
// must follow the configuration's.
std::string UsageText() {
  return "Usage: olm-appserver [options]\n"
         "       olm-appserver --help | --version\n"
         "  --config FILE            JSON configuration (see README)\n"
         "  --port N                 port on 127.0.0.1; 0 (default) picks a free one\n"
         "  --corba-port N           also serve the CORBA face on this port (0: a free one)\n"
         "  --log FILE               append every call as a JSON line\n"
         "  --reference DIR          published reference copy of the client folder\n"
         "  --user NAME=PASSWORD     a user (repeatable); \"nobody\" with an empty password exists\n"
         "  --existing-session NAME  a login with a session elsewhere (repeatable)\n"
         "  --no-overwrite           such sessions cannot be overwritten\n"
         "  --background TASK       TASK or TASK/action run as a job (repeatable; * for all)\n"
         "  --job-polls N            status polls until a job is complete (default 3)\n"
         "  --fault JSON             a fault rule (repeatable)\n"
         "  --compress-threshold N   frame answers longer than N bytes (default 8192)\n"
         "  --answer-cache-mb N      keep up to N MB of compressed file pieces (default 256; 0: none)\n"
         "  --no-trust-check         accept tasks without a valid TRUST_CODE\n"
         "  --no-session-check       serve calls without an open session\n";
}

}  // namespace olm::appserver
