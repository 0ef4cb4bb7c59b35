#pragma once
// The record of every call the server receives: one JSON object per call, kept in
// memory (for GET /control/requests) and appended as a line to a file when one is
// given. The log also numbers the calls: fault rules match on these numbers.
// Records are kept as they come and made JSON only when asked for (or written).
//
// Threads: all member functions may be called from any thread (one mutex).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "standins/appserver/wire_request.h"

namespace olm::appserver {

// What the log keeps of one call.
struct TRequestRecord {
  int64_t Seq = 0;
  std::string Path;
  int RemotePort = 0;
  bool RawShape = false;  // "raw", else "form"
  std::string Method;
  std::string SessionId;
  bool Compressed = false;
  TFieldList Headers;
  TFieldList Fields;
  std::string Task;  // secrets are masked when the record is made JSON
  std::string TaskName;
  std::string Action;
  int Status = 0;
  std::vector<std::string> Faults;
  bool Framed = false;
  std::string Answer;         // its first bytes only
  std::size_t BodyBytes = 0;  // of the answer's body as sent
  int Hop = 0;  // 0: not a redirect
  std::string Error;

  nlohmann::json ToJson() const;
};

class TRequestLog {
 public:
  // Raises EOSError when `file` is given and cannot be opened for appending.
  // At most `limit` records stay in memory; the oldest go first.
  explicit TRequestLog(const std::filesystem::path& file = {}, size_t limit = 10000);

  // The number of the next call (1 for the first after start or Clear).
  int64_t NextNumber();
  // Keeps the record and writes it as one line (write errors of the file are
  // ignored: the log must never fail a call).
  void Append(TRequestRecord record);
  nlohmann::json Records() const;
  size_t Size() const;
  // Forgets the records in memory and starts numbering again at 1.
  void Clear();

 private:
  mutable std::mutex FLock;
  std::ofstream FFile;
  size_t FLimit;
  int64_t FLastNumber = 0;
  std::deque<TRequestRecord> FRecords;
};

// The text with the values of PASSWORD and NEW_PASSWORD attributes replaced by
// "***": the log shows what was sent, but not the password digests.
std::string MaskSecrets(std::string_view text);

}  // namespace olm::appserver
