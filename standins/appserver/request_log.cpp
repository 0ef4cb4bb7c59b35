#include "standins/appserver/request_log.h"

#include <regex>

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

void TRequestLog::Append(nlohmann::json record) {
  // Written out only when there is a file to write it to.
  const std::string line =
      FFile.is_open() ? record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "";
  std::lock_guard lock(FLock);
  FRecords.push_back(std::move(record));
  while (FRecords.size() > FLimit) FRecords.pop_front();
  if (FFile.is_open()) FFile << line << '\n' << std::flush;
}

nlohmann::json TRequestLog::Records() const {
  std::lock_guard lock(FLock);
  nlohmann::json list = nlohmann::json::array();
  for (const nlohmann::json& record : FRecords) list.push_back(record);
  return list;
}

size_t TRequestLog::Size() const {
  std::lock_guard lock(FLock);
  return FRecords.size();
}

void TRequestLog::Clear() {
  std::lock_guard lock(FLock);
  FRecords.clear();
  FLastNumber = 0;
}

std::string MaskSecrets(std::string_view text) {
  static const std::regex kSecret(R"re((PASSWORD\s*=\s*)("[^"]*"|'[^']*'))re");
  return std::regex_replace(std::string(text), kSecret, "$1\"***\"");
}

}  // namespace olm::appserver
