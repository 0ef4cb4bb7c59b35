// Data-set calls of the session: metadata and fetch.

#include <charconv>
#include <cstdio>
#include <utility>

#include "common/xml_text.h"
#include "platform/exception.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_data.h"

namespace olm {

namespace {

// A currency value as the server reads it: up to four decimals, "." as the
// separator, no trailing zeros.
std::string CurrencyText(double value) {
  // Trailing zeros are stripped back to the point, then the point itself: 12.5 goes from "12.5000"
  // to "12.5", and 100 from "100.0000" to "100".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  // A tiny negative value such as -0.00001 rounds to "-0.0000" and is stripped to "-0", hence this
  // case.
  return text == "-0" ? "0" : text;
}

// The whole text has to be consumed, so "1.5x" raises, as does an empty text. std::from_chars
// ignores the locale and expects "." as the separator.
double CurrencyValue(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw EConvertError("'" + text + "' is not a valid currency value");
  return value;
}

int32_t IntMarker(const std::string& text, const char* marker) {
  return ExtractIntVal(text, marker, "\"");
}

// The content stays empty unless the extraction fills it; DecodeFetchData then returns the
// announced number of cells as empty strings.
std::string CDATAOf(const std::string& text, const char* tagName) {
  std::string content;
  ExtractCDATAElement(text, tagName, content);
  return content;
}

}  // namespace

TNServerMetadata TNServer::GetMetadata(const std::string& providerName) {
  CheckInit();
  return DecodeMetadata(FIntf->GetMetadata(providerName));
}

// dataVersion goes both ways: the caller's value is sent with the task and then replaced by the
// one in the answer. The other reference parameters are outputs only. They are assigned after the
// answer has been decoded completely, so a failure in sending or decoding leaves the caller's
// variables unchanged.
TVariant TNServer::Fetch(const std::string& providerName, const TVariant& paramNames,
                         const TVariant& paramValues, const TVariant& fields,
                         const TVariant& indexFieldNames, const TVariant& indexFieldValues,
                         int32_t maxRows, const TVariant& headFields, TVariant& header,
                         bool& finished, double& dataVersion, int32_t& recordCount,
                         TVariant& deletedRecords) {
  TXMLNode task = NewXMLRoot("DATASETFETCH");
  task.SetAttribute("action", "fetch");
  task.SetAttribute("providerName", providerName);
  task.SetAttribute("paramNames", EncodeVarArray(paramNames));
  task.SetAttribute("paramValues", EncodeVarArray(paramValues));
  task.SetAttribute("fields", EncodeVarArray(fields));
  task.SetAttribute("indexFieldNames", EncodeVarArray(indexFieldNames));
  task.SetAttribute("indexFieldValues", EncodeVarArray(indexFieldValues));
  task.SetAttribute("maxRows", std::to_string(maxRows));
  task.SetAttribute("headFields", EncodeVarArray(headFields));
  task.SetAttribute("dataVersion", CurrencyText(dataVersion));
  TFetchAnswer answer = DecodeFetchAnswer(ExecSessionTask(task));
  recordCount = answer.RecordCount;
  dataVersion = answer.DataVersion;
  finished = answer.Finished;
  header = std::move(answer.Header);
  deletedRecords = std::move(answer.DeletedRecords);
  // A member of a local is not moved implicitly on return; the explicit move avoids copying the
  // whole grid.
  return std::move(answer.Rows);
}

// The counts are read first because they size the grids below. recordCount is only passed on to
// the caller; the number of rows decoded comes from rowCount.
TFetchAnswer DecodeFetchAnswer(const std::string& text) {
  TFetchAnswer answer;
  answer.RecordCount = IntMarker(text, "recordCount=\"");
  const int32_t fieldCount = IntMarker(text, "fieldCount=\"");
  const int32_t rowCount = IntMarker(text, "rowCount=\"");
  const int32_t headerCount = IntMarker(text, "headerCount=\"");
  const int32_t deletedCount = IntMarker(text, "deletedCount=\"");
  answer.DataVersion = CurrencyValue(ExtractVal(text, "dataVersion=\"", "\""));
  answer.Finished = ExtractVal(text, "finished=\"", "\"") == "1";
  // These two lists are one-dimensional, so the row count of 0 has no effect.
  answer.Header = DecodeFetchData(CDATAOf(text, "HEADER"), headerCount, 0, true);
  answer.DeletedRecords = DecodeFetchData(CDATAOf(text, "DELETED"), deletedCount, 0, true);
  answer.Rows = DecodeFetchData(CDATAOf(text, "RESULT"), fieldCount, rowCount, false);
  return answer;
}

}  // namespace olm
