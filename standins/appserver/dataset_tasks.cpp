/*
 * Serves the "fetch" task and the metadata text from data sets that it holds by reference. A fetch
 * finds the set by provider name, turns the requested names into column indexes, filters the rows
 * by equality, cuts them to the row limit and writes the counts and the encoded lines into one
 * result document. Unknown providers, fields and header fields raise ETaskError, while unknown
 * condition names are skipped. The sets must outlive the object and stay unchanged while a call
 * runs, since the rows are passed on as pointers.
 */
#include "standins/appserver/dataset_tasks.h"

#include <charconv>

#include "common/strings.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

using TRow = std::vector<std::string>;

std::vector<std::string> ListAttr(const TXMLNode& task, const char* name) {
  std::string text;
  // When GetAttrStr reports no value the list is empty, the same as for "emptyArray", so a task
  // without "fields" gets all fields.
  if (!GetAttrStr(task, name, text)) return {};
  return DecodeVarArray(text);
}

int64_t IntAttr(const TXMLNode& task, const char* name) {
  const std::string text = AttrText(task, name);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is not part of a number, so "12abc" gives 12. An
  // empty text, one without leading digits or a number too large for int64_t gives 0, which Fetch
  // takes as no row limit or no client version.
  return ec == std::errc() ? value : 0;
}

// Field indexes for the requested names; all fields for none.
std::vector<size_t> SelectFields(const TDataSet& set, const std::vector<std::string>& names) {
  std::vector<size_t> columns;
  if (names.empty()) {
    for (size_t i = 0; i < set.Fields.size(); ++i) columns.push_back(i);
    return columns;
  }
  // Columns follow the order of the request, and a name given twice yields its column twice.
  for (const std::string& name : names) {
    const std::optional<size_t> index = set.FieldIndex(name);
    if (!index) throw ETaskError(kCodeBadRequest, "Неизвестное поле: " + name);
    columns.push_back(*index);
  }
  return columns;
}

// Equality conditions from parallel name and value lists, for names of fields.
std::vector<std::pair<size_t, std::string>> Conditions(const TDataSet& set,
                                                       const std::vector<std::string>& names,
                                                       const std::vector<std::string>& values) {
  std::vector<std::pair<size_t, std::string>> conditions;
  // The lists are paired by position, and the surplus of the longer one is dropped.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    if (const std::optional<size_t> index = set.FieldIndex(names[i]))
      conditions.emplace_back(*index, values[i]);
  return conditions;
}

std::vector<const TRow*> MatchingRows(const TDataSet& set,
                                      const std::vector<std::pair<size_t, std::string>>& where) {
  std::vector<const TRow*> rows;
  for (const TRow& row : set.Rows) {
    bool ok = true;
    // A row must meet every condition, and without conditions all rows match. Values are compared
    // as exact text, so "10000" does not find an amount stored as "10000.00".
    for (const auto& [column, value] : where) ok = ok && row[column] == value;
    if (ok) rows.push_back(&row);
  }
  return rows;
}

std::vector<std::string> HeaderValues(const TDataSet& set, const std::vector<std::string>& names) {
  if (names.empty()) return set.HeaderValues;
  std::vector<std::string> values;
  for (const std::string& name : names) {
    size_t i = 0;
    while (i < set.Header.size() && !SameText(set.Header[i].Name, name)) ++i;
    // The index has run past the last definition, so no header field has this name. The check must
    // come before HeaderValues is indexed with it.
    if (i == set.Header.size()) throw ETaskError(kCodeBadRequest, "Неизвестное поле заголовка: " + name);
    values.push_back(set.HeaderValues[i]);
  }
  return values;
}

void AppendFieldDefs(const TXMLNode& parent, const char* listName,
                     const std::vector<TFieldDef>& defs) {
  const TXMLNode list = parent.AppendChild(listName);
  for (const TFieldDef& def : defs) {
    const TXMLNode field = list.AppendChild("field");
    field.SetAttribute("type", std::to_string(static_cast<int>(def.Type)));
    field.SetAttribute("name", def.Name);
    field.SetAttribute("len", std::to_string(def.Length));
    field.SetAttribute("scale", std::to_string(def.Scale));
  }
}

}  // namespace

const TDataSet& TDataSetTasks::Find(const std::string& providerName) const {
  // The map's own lookup would respect case, so the names are compared one by one. If two differ
  // in case alone, the first in map order is used.
  for (const auto& [name, set] : FSets)
    if (SameText(name, providerName)) return set;
  throw ETaskError(kCodeUnknownProvider, "Неизвестный источник данных: " + providerName);
}

TXMLNode TDataSetTasks::Run(const TXMLNode& task, const TTaskCall&) {
  if (ActionOf(task) != "fetch") UnknownAction(task);
  return Fetch(task);
}

TXMLNode TDataSetTasks::Fetch(const TXMLNode& task) const {
  const TDataSet& set = Find(AttrText(task, "providerName"));
  const std::vector<size_t> columns = SelectFields(set, ListAttr(task, "fields"));
  auto where = Conditions(set, ListAttr(task, "paramNames"), ListAttr(task, "paramValues"));
  // Index conditions are added to the parameter conditions, so a row has to meet both. Different
  // values for the same field in the two lists leave no rows.
  const auto index =
      Conditions(set, ListAttr(task, "indexFieldNames"), ListAttr(task, "indexFieldValues"));
  where.insert(where.end(), index.begin(), index.end());
  const std::vector<const TRow*> rows = MatchingRows(set, where);
  const int64_t maxRows = IntAttr(task, "maxRows");
  // The sign is tested before the cast, because a negative limit would turn into a huge size_t.
  // With three matching rows and "maxRows" 2, the answer has recordCount 3, rowCount 2 and
  // finished "0".
  const size_t count = maxRows > 0 ? std::min(rows.size(), static_cast<size_t>(maxRows)) : rows.size();

  std::string data;
  for (size_t r = 0; r < count; ++r) {
    std::vector<std::string> values;
    for (size_t column : columns) values.push_back((*rows[r])[column]);
    data += EncodeFetchLine(values);
  }
  const std::vector<std::string> header = HeaderValues(set, ListAttr(task, "headFields"));
  const int64_t clientVersion = IntAttr(task, "dataVersion");
  // For a data set at version 5, a client at version 4 gets the deleted keys, while one at 5 or 0
  // gets none.
  const bool sendDeleted = clientVersion > 0 && clientVersion < set.Version;
  const std::vector<std::string> deleted = sendDeleted ? set.Deleted : std::vector<std::string>{};

  const TXMLNode result = NewXMLRoot("DATASET");
  result.SetAttribute("recordCount", std::to_string(rows.size()));
  result.SetAttribute("fieldCount", std::to_string(columns.size()));
  result.SetAttribute("rowCount", std::to_string(count));
  result.SetAttribute("headerCount", std::to_string(header.size()));
  result.SetAttribute("deletedCount", std::to_string(deleted.size()));
  result.SetAttribute("dataVersion", std::to_string(set.Version));
  result.SetAttribute("finished", count == rows.size() ? "1" : "0");
  // EncodeFetchLine returns a line feed even for an empty list, so an empty list is written as
  // empty text to keep it from looking like one line.
  result.AppendChild("HEADER").AppendCDATA(header.empty() ? "" : EncodeFetchLine(header));
  // All deleted keys share one line, separated by ";", unlike RESULT, which has a line for each
  // row.
  result.AppendChild("DELETED").AppendCDATA(deleted.empty() ? "" : EncodeFetchLine(deleted));
  result.AppendChild("RESULT").AppendCDATA(data);
  return result;
}

std::string TDataSetTasks::Metadata(const std::string& providerName) const {
  const TDataSet& set = Find(providerName);
  const TXMLNode root = NewXMLRoot("METADATA");
  // The definitions are written in the order of the set, which is also the column order of a fetch
  // that names no fields.
  AppendFieldDefs(root, "fields", set.Fields);
  AppendFieldDefs(root, "header", set.Header);
  AppendFieldDefs(root, "params", set.Params);
  return root.Xml();
}

}  // namespace olm::appserver
