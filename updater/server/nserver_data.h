#pragma once
// Data-set calls of the server session: field lists of a data provider, and the
// text encodings of fetch arguments and rows; and the filter that takes the
// warnings and hints out of a task result for the user.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace olm {

enum class TNDataType : int32_t { dtString, dtDateTime, dtLong, dtCurrency, dtBCD, dtBinary };

struct TNServerFieldDef {
  std::string Name;
  TNDataType DataType = TNDataType::dtString;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool unused = false;  // never set
};
using TNServerFieldDefs = std::vector<TNServerFieldDef>;

struct TNServerMetadata {
  TNServerFieldDefs Fields;
  TNServerFieldDefs Header;
  TNServerFieldDefs Params;
};

// Either wire form of a provider's field lists: an XML text (root with the
// children "fields", "header", "params", one element per field with the
// attributes type, name, len, scale) or a variant array of the three lists, each
// four parallel arrays (types, names, lengths, scales). Raises on a missing list.
TNServerMetadata DecodeMetadata(const TVariant& data);

// A fetch argument as text: "emptyArray" for null or an empty array; otherwise
// the elements' texts, each line feed, ";" and "\" escaped with "\", joined by ";".
// A single value that is no array counts as a one-element array.
std::string EncodeVarArray(const TVariant& value);

// The most cells (fields times rows) that fetched data may announce beyond the
// length of their text: each cell a server fills takes at least its separator.
inline constexpr std::size_t kFetchCellsWithoutText = 65536;

// Fetched cells: ";" ends a cell, a line feed ends a cell and the row, "\" makes the
// next character literal, carriage returns are skipped; characters after the last
// separator are dropped. With `oneDimensional` the result is an array of `n1`
// strings (rows ignored); otherwise `n1` arrays (fields) of `n2` strings (rows).
// Cells outside the bounds, or more cells announced than the larger of the text's
// length and kFetchCellsWithoutText, raise EConvertError.
TVariant DecodeFetchData(std::string_view text, int32_t n1, int32_t n2, bool oneDimensional);

// The answer of a fetch task: its markers (recordCount, dataVersion, finished) and
// the cells of its "HEADER", "DELETED" and "RESULT" elements, sized by the counts
// the answer announces. Raises EConvertError for an unreadable data version or
// cells outside the announced bounds.
struct TFetchAnswer {
  int32_t RecordCount = 0;
  double DataVersion = 0;
  bool Finished = false;
  TVariant Header;          // headerCount strings
  TVariant DeletedRecords;  // deletedCount strings
  TVariant Rows;            // fieldCount arrays of rowCount strings
};
TFetchAnswer DecodeFetchAnswer(const std::string& text);

// The warnings and hints of a task result, taken out of the result.
struct TResultNotes {
  std::string Warnings;  // numbered lines when more than one; empty when none
  std::string Hints;
};

// Removes the warnings and hints of a result document (of the document element,
// or of each item of a "TASK" bundle) and returns the remaining document text.
// Raises the parser's error for a text that is not XML.
std::string ExtractWarningsAndHints(std::string_view text, TResultNotes& notes);
// Shows the warnings in a warning box and the hints in an information box (each
// only when present). Main thread only.
void ShowResultNotes(const TResultNotes& notes);
// ExtractWarningsAndHints, then ShowResultNotes; empty for an empty text.
std::string FilterResultXML(std::string text);

}  // namespace olm
