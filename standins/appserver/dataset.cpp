/*
 * Builds data sets, either a fixed one or one parsed from JSON, and converts between lists of
 * values and the two escaped text forms of the fetch protocol. Parsing checks that each row and
 * the header values are as wide as their definitions, because the code that serves fetches indexes
 * them by column without a further check. The decoder and the encoder share the backslash escape,
 * but just the encoder ends its text with a line feed.
 */
#include "standins/appserver/dataset.h"

#include "common/strings.h"
#include "standins/appserver/json_reader.h"

namespace olm::appserver {

std::optional<size_t> TDataSet::FieldIndex(std::string_view name) const {
  // With two fields of the same name the first one wins.
  for (size_t i = 0; i < Fields.size(); ++i)
    if (SameText(Fields[i].Name, name)) return i;
  return std::nullopt;
}

TDataSet BuiltInDataSet() {
  TDataSet set;
  set.Fields = {{"ID", EDataType::Long, 0, 0},
                {"NAME", EDataType::String, 100, 0},
                {"YEAR", EDataType::Long, 0, 0},
                {"AMOUNT", EDataType::Currency, 0, 2}};
  set.Header = {{"TOTAL", EDataType::Currency, 0, 2}, {"TITLE", EDataType::String, 50, 0}};
  set.Params = {{"YEAR", EDataType::Long, 0, 0}};
  // The second name holds a ";" and the third a single backslash, so serving these rows uses both
  // escapes of EncodeFetchLine.
  set.Rows = {{"1", "Бюджет города", "2024", "1500000.00"},
              {"2", "Бюджет района; сельский", "2024", "250000.50"},
              {"3", "Резервный фонд\\старый", "2023", "10000.00"}};
  set.HeaderValues = {"1760000.50", "Бюджеты"};
  set.Deleted = {"7"};
  set.Version = 5;
  return set;
}

namespace {

std::vector<TFieldDef> ParseFieldDefs(const nlohmann::json* json, const std::string& where) {
  std::vector<TFieldDef> defs;
  // A null pointer stands for a list that was left out and gives no definitions, which is valid
  // for each of the three lists.
  if (!json) return defs;
  if (!json->is_array()) throw EConvertError(where + ": an array is expected");
  for (const nlohmann::json& item : *json) {
    TJsonObject object(item, where);
    TFieldDef def;
    int type = 0;
    object.Read("name", def.Name);
    object.Read("type", type);
    object.Read("len", def.Length);
    object.Read("scale", def.Scale);
    object.CheckAllRead();
    // The check comes before the cast, so a number such as 6 raises an error instead of becoming
    // an EDataType without a name.
    if (type < 0 || type > static_cast<int>(EDataType::Binary))
      throw EConvertError(where + ".type: 0 to 5 expected");
    def.Type = static_cast<EDataType>(type);
    defs.push_back(std::move(def));
  }
  return defs;
}

std::vector<std::vector<std::string>> ParseRows(const nlohmann::json* json, size_t width,
                                                const std::string& where) {
  std::vector<std::vector<std::string>> rows;
  if (!json) return rows;
  if (!json->is_array()) throw EConvertError(where + ": an array is expected");
  for (const nlohmann::json& item : *json) {
    // The width is the number of parsed fields, so "fields" has to be read before "rows". With no
    // fields, a row passes just when it is an empty array.
    if (!item.is_array() || item.size() != width)
      throw EConvertError(where + ": every row needs one value per field");
    std::vector<std::string> row;
    for (const nlohmann::json& value : item) row.push_back(ScalarText(value, where));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

TDataSet ParseDataSet(const nlohmann::json& json, const std::string& where) {
  TJsonObject object(json, where);
  TDataSet set;
  set.Fields = ParseFieldDefs(object.Get("fields"), where + ".fields");
  set.Header = ParseFieldDefs(object.Get("header"), where + ".header");
  set.Params = ParseFieldDefs(object.Get("params"), where + ".params");
  set.Rows = ParseRows(object.Get("rows"), set.Fields.size(), where + ".rows");
  object.Read("header_values", set.HeaderValues);
  object.Read("deleted", set.Deleted);
  object.Read("version", set.Version);
  object.CheckAllRead();
  // Header values are found by the index of their definition, so both lists must have the same
  // length.
  if (set.HeaderValues.size() != set.Header.size())
    throw EConvertError(where + ".header_values: one value per header field expected");
  return set;
}

std::vector<std::string> DecodeVarArray(std::string_view text) {
  std::vector<std::string> items;
  // The word stands for a list without items, because an empty text already means something else:
  // it falls through the loop and gives one empty item.
  if (text == "emptyArray") return items;
  std::string item;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character after a backslash is taken literally, so "a\;b;c" gives "a;b" and "c". A
    // backslash at the very end has nothing to escape and is kept as text.
    if (text[i] == '\\' && i + 1 < text.size()) {
      item += text[++i];
    } else if (text[i] == ';') {
      items.push_back(std::move(item));
      // A moved-from string has no specified content, so it is cleared before the next item is
      // collected.
      item.clear();
    } else {
      item += text[i];
    }
  }
  // The last item has no separator after it, so "a;" gives "a" and an empty item.
  items.push_back(std::move(item));
  return items;
}

std::string EncodeFetchLine(const std::vector<std::string>& values) {
  std::string line;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += ';';
    for (char c : values[i]) {
      if (c == '\r') continue;
      // The values "a;b" and "c" become "a\;b;c" and a line feed. The ";" between values is added
      // without a backslash, which is how a reader tells it from one inside a value.
      if (c == '\\' || c == ';' || c == '\n') line += '\\';
      line += c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace olm::appserver
