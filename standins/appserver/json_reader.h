#pragma once
// Strict reading of the JSON configuration and control messages: a member of the
// wrong type, or a member that nobody reads (a typo), raises EConvertError that
// names the place, so a mistyped switch never silently does nothing.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exception.h"

namespace olm::appserver {

class TJsonObject {
 public:
  // Raises when `json` is not an object; `where` names it in messages.
  TJsonObject(const nlohmann::json& json, std::string where);

  bool Has(const std::string& key) const { return FJson.contains(key); }
  // The member, or null when absent; marks it as read.
  const nlohmann::json* Get(const std::string& key);

  // Each reads the member into `value` when present; absent leaves it as it is.
  void Read(const std::string& key, bool& value);
  void Read(const std::string& key, int& value);
  void Read(const std::string& key, int64_t& value);
  // Strings; numbers and Booleans are taken as their text.
  void Read(const std::string& key, std::string& value);
  void Read(const std::string& key, std::vector<std::string>& value);

  // Raises for every member that was not read.
  void CheckAllRead() const;
  const std::string& Where() const { return FWhere; }

 private:
  [[noreturn]] void Fail(const std::string& key, const char* expected) const;

  const nlohmann::json& FJson;
  std::string FWhere;
  std::set<std::string> FRead;
};

// The text of a scalar JSON value: strings as they are, numbers and Booleans
// written out; raises for anything else.
std::string ScalarText(const nlohmann::json& value, const std::string& where);

}  // namespace olm::appserver
