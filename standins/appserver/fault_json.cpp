// The JSON form of the fault rules (configuration file and control endpoint).

#include <array>
#include <utility>

#include "standins/appserver/fault_injector.h"
#include "standins/appserver/json_reader.h"

namespace olm::appserver {

namespace {

// Read in both directions: FromName turns the text into the kind, ToName the kind into the text.
// The count must equal the number of rows, because a larger one leaves pairs with a null text,
// which FromName would compare with a string.
constexpr std::array<std::pair<EFaultKind, const char*>, 12> kKindNames = {{
    {EFaultKind::Error, "error"},
    {EFaultKind::Olm, "olm"},
    {EFaultKind::Code8, "code8"},
    {EFaultKind::HttpStatus, "http_status"},
    {EFaultKind::Redirect, "redirect"},
    {EFaultKind::Drop, "drop"},
    {EFaultKind::Delay, "delay"},
    {EFaultKind::Trickle, "trickle"},
    {EFaultKind::CorruptGzip, "corrupt_gzip"},
    {EFaultKind::WrongPartSize, "wrong_part_size"},
    {EFaultKind::EvilCopy, "evil_copy"},
    {EFaultKind::Notes, "notes"},
}};

constexpr std::array<std::pair<ECorruption, const char*>, 4> kCorruptionNames = {{
    {ECorruption::Crc, "crc"},
    {ECorruption::Truncate, "truncate"},
    {ECorruption::Header, "header"},
    {ECorruption::Deflate, "deflate"},
}};

// The comparison is exact and case-sensitive: "delay" is found, "Delay" raises. An empty name
// raises too, since neither table has an empty text.
template <typename T, size_t N>
T FromName(const std::array<std::pair<T, const char*>, N>& names, const std::string& name,
           const std::string& where) {
  for (const auto& [value, text] : names)
    if (name == text) return value;
  throw EConvertError(where + ": unknown value \"" + name + "\"");
}

template <typename T, size_t N>
std::string ToName(const std::array<std::pair<T, const char*>, N>& names, T value) {
  for (const auto& [item, text] : names)
    if (item == value) return text;
  // A value without a row does not raise here. FromName does not accept "?" back.
  return "?";
}

// Defaults that differ between kinds.
void ApplyKindDefaults(TFaultRule& rule) {
  // Must run once the kind is known and before the members are read: a read leaves its target
  // alone when the member is absent, so these values survive only where the JSON is silent.
  // Message and code are set for all kinds, then replaced for Code8.
  rule.Error.Message = "Ошибка сервера";
  rule.Error.Code = 1;
  if (rule.Kind == EFaultKind::Code8) {
    rule.Error.Code = kCodeSessionClosed;
    rule.Error.Message = "Сессия закрыта сервером";
  }
  if (rule.Kind == EFaultKind::Olm) rule.Text = "OLM-1234: Ошибка сервера";
  // Without this a redirect that gives no status would have to rely on the general default to pass
  // the 301/302 check in ParseFaultRule.
  if (rule.Kind == EFaultKind::Redirect) rule.Status = 302;
  if (rule.Kind == EFaultKind::Trickle) rule.DelayMs = 2000;
}

void ReadMatch(TJsonObject& object, TFaultMatch& match) {
  // Presence is tested first so that an absent "request" leaves the field unset, while "request":
  // 0 sets it to 0. Has does not mark the member as read; the Read below does.
  if (object.Has("request")) {
    int64_t request = 0;
    object.Read("request", request);
    match.Request = request;
  }
  object.Read("method", match.Method);
  object.Read("task", match.Task);
  object.Read("action", match.Action);
}

std::vector<TIgnorePair> ReadIgnorePairs(const nlohmann::json* json, const std::string& where) {
  std::vector<TIgnorePair> pairs;
  // A null pointer means the member is absent. An explicit JSON null arrives as a valid pointer
  // and fails the array check.
  if (!json) return pairs;
  if (!json->is_array()) throw EConvertError(where + ": an array is expected");
  for (const nlohmann::json& item : *json) {
    TJsonObject pair(item, where);
    TIgnorePair value;
    pair.Read("code", value.Code);
    pair.Read("param", value.Param);
    // Each pair needs its own check, because the reader of the enclosing rule knows only the names
    // at its own level.
    pair.CheckAllRead();
    pairs.push_back(std::move(value));
  }
  return pairs;
}

void ReadError(TJsonObject& object, TServerError& error) {
  object.Read("code", error.Code);
  bool noCode = false;
  object.Read("no_code", noCode);
  // The JSON states the negative, so an absent "no_code" gives HasCode = true. "code" is still
  // read and stored when "no_code" is true.
  error.HasCode = !noCode;
  object.Read("message", error.Message);
  object.Read("altermsg", error.AlterMsg);
  object.Read("params", error.Params);
  object.Read("ignorable", error.Ignorable);
  // Assigned, not merged: without "ignore_pairs" the list becomes empty.
  error.IgnorePairs = ReadIgnorePairs(object.Get("ignore_pairs"), object.Where() + ".ignore_pairs");
}

// Reads the parameters of all kinds whatever rule.Kind is, so a "delta" in a delay rule is
// accepted and stored rather than reported as unknown.
void ReadParameters(TJsonObject& object, TFaultRule& rule) {
  ReadError(object, rule.Error);
  object.Read("text", rule.Text);
  object.Read("status", rule.Status);
  object.Read("count", rule.Count);
  object.Read("location", rule.Location);
  object.Read("ms", rule.DelayMs);
  // Goes through the text form: the current value's name is the starting text, so an absent member
  // converts back to the same value.
  std::string corruption = ToName(kCorruptionNames, rule.Corruption);
  object.Read("corruption", corruption);
  rule.Corruption = FromName(kCorruptionNames, corruption, object.Where() + ".corruption");
  object.Read("delta", rule.Delta);
  object.Read("file_name", rule.FileName);
  object.Read("content", rule.Content);
  object.Read("item_action", rule.ItemAction);
  object.Read("announced_crc", rule.AnnouncedCrc);
  object.Read("warnings", rule.Warnings);
  object.Read("hints", rule.Hints);
}

}  // namespace

TFaultRule ParseFaultRule(const nlohmann::json& json) {
  TJsonObject object(json, "fault");
  TFaultRule rule;
  std::string kind;
  // An absent "kind" leaves the text empty and FromName raises, which makes this member mandatory.
  object.Read("kind", kind);
  rule.Kind = FromName(kKindNames, kind, "fault.kind");
  ApplyKindDefaults(rule);
  object.Read("name", rule.Name);
  ReadMatch(object, rule.Match);
  object.Read("skip", rule.Skip);
  object.Read("times", rule.Times);
  ReadParameters(object, rule);
  // Has to follow the last read, or members that are merely not read yet would be reported as
  // unknown.
  object.CheckAllRead();
  // Checks the final status, default included: 307 raises for a redirect, but passes here for
  // other kinds.
  if (rule.Kind == EFaultKind::Redirect && rule.Status != 301 && rule.Status != 302)
    throw EConvertError("fault.status: 301 or 302 expected for a redirect");
  return rule;
}

std::vector<TFaultRule> ParseFaultRules(const nlohmann::json& json) {
  if (!json.is_array()) throw EConvertError("faults: an array is expected");
  std::vector<TFaultRule> rules;
  // One bad rule raises out of the loop, so the caller gets either the whole list in its JSON
  // order or nothing.
  for (const nlohmann::json& item : json) rules.push_back(ParseFaultRule(item));
  return rules;
}

// Reports a rule's identity, match and counters, not its parameters. The result is not input for
// ParseFaultRule, which rejects "seen" and "fired" as unknown members.
nlohmann::json FaultRuleToJson(const TFaultRule& rule) {
  nlohmann::json json = {{"kind", ToName(kKindNames, rule.Kind)},
                         {"skip", rule.Skip},
                         {"times", rule.Times},
                         {"seen", rule.Seen},
                         {"fired", rule.Fired}};
  if (!rule.Name.empty()) json["name"] = rule.Name;
  // Tests presence, not value, so a request number of 0 is still written.
  if (rule.Match.Request) json["request"] = *rule.Match.Request;
  if (!rule.Match.Method.empty()) json["method"] = rule.Match.Method;
  if (!rule.Match.Task.empty()) json["task"] = rule.Match.Task;
  if (!rule.Match.Action.empty()) json["action"] = rule.Match.Action;
  return json;
}

}  // namespace olm::appserver
