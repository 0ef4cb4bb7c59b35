/*
 * Reads one JSON object member by member and remembers which names were asked for. The Read
 * overloads go through Get, which records the name, and CheckAllRead then compares the object's
 * members with that record. The object is held by reference, so the JSON must outlive the reader.
 */
#include "standins/appserver/json_reader.h"

namespace olm::appserver {

TJsonObject::TJsonObject(const nlohmann::json& json, std::string where)
    : FJson(json), FWhere(std::move(where)) {
  if (!FJson.is_object()) throw EConvertError(FWhere + ": a JSON object is expected");
}

const nlohmann::json* TJsonObject::Get(const std::string& key) {
  // Recorded even when the member is absent, which does no harm: CheckAllRead walks the members
  // that exist.
  FRead.insert(key);
  const auto it = FJson.find(key);
  return it == FJson.end() ? nullptr : &*it;
}

void TJsonObject::Fail(const std::string& key, const char* expected) const {
  throw EConvertError(FWhere + "." + key + ": " + expected + " expected");
}

void TJsonObject::Read(const std::string& key, bool& value) {
  if (const nlohmann::json* member = Get(key)) {
    if (!member->is_boolean()) Fail(key, "true or false");
    value = member->get<bool>();
  }
}

void TJsonObject::Read(const std::string& key, int& value) {
  // Starts from the current value, so an absent member writes the same number back. Reading wide
  // first lets 3000000000 be refused instead of wrapping.
  int64_t wide = value;
  Read(key, wide);
  if (wide < INT32_MIN || wide > INT32_MAX) Fail(key, "a 32-bit integer");
  value = static_cast<int>(wide);
}

void TJsonObject::Read(const std::string& key, int64_t& value) {
  if (const nlohmann::json* member = Get(key)) {
    // A number written as 2.0 is a float to the parser and is refused.
    if (!member->is_number_integer()) Fail(key, "an integer");
    value = member->get<int64_t>();
  }
}

void TJsonObject::Read(const std::string& key, std::string& value) {
  if (const nlohmann::json* member = Get(key)) value = ScalarText(*member, FWhere + "." + key);
}

void TJsonObject::Read(const std::string& key, std::vector<std::string>& value) {
  const nlohmann::json* member = Get(key);
  if (!member) return;
  if (!member->is_array()) Fail(key, "an array");
  // The JSON list replaces the defaults instead of extending them.
  value.clear();
  for (const nlohmann::json& item : *member) value.push_back(ScalarText(item, FWhere + "." + key));
}

// Call after the last read. It sees only this object's own names; nested objects need their own
// reader.
void TJsonObject::CheckAllRead() const {
  for (const auto& [key, member] : FJson.items())
    if (!FRead.contains(key)) throw EConvertError(FWhere + ": unknown member \"" + key + "\"");
}

std::string ScalarText(const nlohmann::json& value, const std::string& where) {
  if (value.is_string()) return value.get<std::string>();
  // 8 becomes "8" and true becomes "true"; null, arrays and objects raise.
  if (value.is_number() || value.is_boolean()) return value.dump();
  throw EConvertError(where + ": a text or number is expected");
}

}  // namespace olm::appserver
