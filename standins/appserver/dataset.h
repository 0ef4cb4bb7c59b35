#pragma once
// The data sets that "DATASETFETCH"/"fetch" and get_metadata serve, and the two
// text forms of the fetch protocol: the ";"-separated argument lists that the
// client writes with EncodeVarArray, and the row lines of the answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace olm::appserver {

// Ordinals of the client's TNDataType.
enum class EDataType : int { String = 0, DateTime, Long, Currency, BCD, Binary };

struct TFieldDef {
  std::string Name;
  EDataType Type = EDataType::String;
  int Length = 0;
  int Scale = 0;
};

struct TDataSet {
  std::vector<TFieldDef> Fields;
  std::vector<TFieldDef> Header;
  std::vector<TFieldDef> Params;
  std::vector<std::vector<std::string>> Rows;  // one value per field
  std::vector<std::string> HeaderValues;       // one value per header field
  std::vector<std::string> Deleted;            // keys of deleted records
  int64_t Version = 1;

  // Index of the field named `name` (ASCII case ignored).
  std::optional<size_t> FieldIndex(std::string_view name) const;
};

// "BUDGETS": a few budgets with ID, NAME, YEAR and AMOUNT.
TDataSet BuiltInDataSet();
// Raises EConvertError for a malformed description or a row of the wrong width.
TDataSet ParseDataSet(const nlohmann::json& json, const std::string& where);

// The items of an EncodeVarArray text ("emptyArray" gives none; "\" escapes).
std::vector<std::string> DecodeVarArray(std::string_view text);
// Values joined with ";" and ended with a line feed; "\", ";" and line feeds in a
// value get a "\" before them, carriage returns are dropped (the reader skips them).
std::string EncodeFetchLine(const std::vector<std::string>& values);

}  // namespace olm::appserver
