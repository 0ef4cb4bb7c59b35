/*
 * Keeps a numbered, bounded history of calls behind one mutex and turns the records into JSON when
 * they are read or written out. A caller draws a number first and appends the finished record
 * later, so overlapping calls may be stored out of number order. Secrets are masked only on the
 * way to JSON; the records in memory hold the text as received.
 */
#include "standins/appserver/request_log.h"

#include <regex>

#include "common/strings.h"
#include "platform/exception.h"

namespace olm::appserver {

TRequestLog::TRequestLog(const std::filesystem::path& file, size_t limit) : FLimit(limit) {
  if (file.empty()) return;
  FFile.open(file, std::ios::app | std::ios::binary);
  if (!FFile) throw EOSError::Last("\r" + file.string());
}

int64_t TRequestLog::NextNumber() {
  std::lock_guard lock(FLock);
  return ++FLastNumber;
}

namespace {

nlohmann::json FieldsJson(const TFieldList& fields) {
  nlohmann::json list = nlohmann::json::array();
  // Pairs go into an array, so repeated names and their order survive.
  for (const auto& [name, value] : fields)
    list.push_back({name, name == "task" ? MaskSecrets(value) : value});
  return list;
}

nlohmann::json HeadersJson(const TFieldList& headers) {
  nlohmann::json object = nlohmann::json::object();
  // Here a repeated header keeps only its last value, because names that differ in case share one
  // key.
  for (const auto& [name, value] : headers) object[LowerCaseAscii(name)] = value;
  return object;
}

}  // namespace

nlohmann::json TRequestRecord::ToJson() const {
  nlohmann::json record = {
      {"seq", Seq},
      {"path", Path},
      {"remote_port", RemotePort},
      {"shape", RawShape ? "raw" : "form"},
      {"method", Method},
      {"sessionid", SessionId},
      {"compressed", Compressed},
      {"headers", HeadersJson(Headers)},
      {"fields", FieldsJson(Fields)},
      {"task", MaskSecrets(Task)},
      {"task_name", TaskName},
      {"action", Action},
      {"status", Status},
      {"faults", Faults},
      {"framed", Framed},
      {"answer", Answer},
      {"body_bytes", BodyBytes},
  };
  if (Hop > 0) record["redirect_hop"] = Hop;
  if (!Error.empty()) record["error"] = Error;
  return record;
}

// The line is built before the lock is taken, so JSON work does not hold up other calls. The
// replace handler substitutes invalid UTF-8, on which dump would otherwise throw.
void TRequestLog::Append(TRequestRecord record) {
  // Written out only when there is a file to write it to.
  const std::string line = FFile.is_open() ? record.ToJson().dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace)
                                           : "";
  // One lock covers both memory and file, so lines stay whole and follow the order of the records.
  std::lock_guard lock(FLock);
  FRecords.push_back(std::move(record));
  while (FRecords.size() > FLimit) FRecords.pop_front();
  if (FFile.is_open()) FFile << line << '\n' << std::flush;
}

nlohmann::json TRequestLog::Records() const {
  std::lock_guard lock(FLock);
  nlohmann::json list = nlohmann::json::array();
  for (const TRequestRecord& record : FRecords) list.push_back(record.ToJson());
  return list;
}

size_t TRequestLog::Size() const {
  std::lock_guard lock(FLock);
  return FRecords.size();
}

void TRequestLog::Clear() {
  std::lock_guard lock(FLock);
  FRecords.clear();
  // Lines already in the file stay, so numbers can repeat there.
  FLastNumber = 0;
}

std::string MaskSecrets(std::string_view text) {
  if (text.find("PASSWORD") == std::string_view::npos) return std::string(text);
  // NEW_PASSWORD='ab' becomes NEW_PASSWORD="***": the pattern is not anchored at the start of the
  // name, and either kind of quote comes out as double quotes.
  static const std::regex kSecret(R"re((PASSWORD\s*=\s*)("[^"]*"|'[^']*'))re");
  return std::regex_replace(std::string(text), kSecret, "$1\"***\"");
}

}  // namespace olm::appserver
