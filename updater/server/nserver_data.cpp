/*
 * Translates between the texts or variant arrays exchanged with the server and the values the
 * client works with, and takes user notices out of task results. DecodeMetadata chooses one of two
 * decoders by the form of its input, and both yield the same field lists. EncodeVarArray writes
 * request arguments and DecodeFetchData reads cell grids; they share the escape character but not
 * the layout. FilterResultXML drives the notice path: a cheap text scan, then parsing, collecting
 * and removing, then display. No state is kept between calls.
 */
#include "updater/server/nserver_data.h"

#include <algorithm>

#include "common/message_box.h"
#include "common/strings.h"
#include "common/xml_node.h"
#include "platform/exception.h"
#include "updater/ui/ui_port.h"

namespace olm {

namespace {

// Only ordinals 0 (dtString) to 5 (dtBinary) pass, so the cast cannot yield a value without an
// enumerator. dtBinary serves as the upper limit: an enumerator added after it needs this check
// changed too.
TNDataType DataTypeOf(const TVariant& value) {
  const int32_t ordinal = VarToIntDef(value);
  if (ordinal < 0 || ordinal > static_cast<int32_t>(TNDataType::dtBinary))
    throw EConvertError("Unknown field data type: " + std::to_string(ordinal));
  return static_cast<TNDataType>(ordinal);
}

TNServerFieldDefs FieldsFromXml(const TXMLNode& list) {
  TNServerFieldDefs fields;
  for (TXMLNode child = list.FirstChild(); child; child = child.NextSibling()) {
    // Text and comment nodes between the fields are skipped. The element's own name is not
    // checked, so each child element counts as a field.
    if (!child.IsElement()) continue;
    TNServerFieldDef field;
    field.DataType = DataTypeOf(GetAttrDef(child, "type", TVariant()));
    field.Name = GetAttrDef(child, "name", TVariant()).ToString();
    field.Length = VarToIntDef(GetAttrDef(child, "len", TVariant()));
    field.Scale = VarToIntDef(GetAttrDef(child, "scale", TVariant()));
    fields.push_back(std::move(field));
  }
  return fields;
}

// Serves both the outer list and the arrays inside it. The result refers into the caller's array,
// which has to outlive it.
const TVariantArray& ArrayAt(const TVariantArray& array, std::size_t index) {
  if (index >= array.size())
    throw EConvertError("Metadata: list " + std::to_string(index) + " missing");
  return array[index].AsArray();
}

// Four parallel arrays: types, names, lengths, scales.
TNServerFieldDefs FieldsFromArray(const TVariantArray& list) {
  const TVariantArray& types = ArrayAt(list, 0);
  const TVariantArray& names = ArrayAt(list, 1);
  const TVariantArray& lengths = ArrayAt(list, 2);
  const TVariantArray& scales = ArrayAt(list, 3);
  // The names set the number of fields. The loop below indexes the other arrays unchecked, so a
  // shorter one is refused here; a longer one passes and its surplus is ignored.
  if (types.size() < names.size() || lengths.size() < names.size() || scales.size() < names.size())
    throw EConvertError("Metadata: field arrays of different lengths");
  TNServerFieldDefs fields(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields[i].DataType = DataTypeOf(types[i]);
    fields[i].Name = names[i].ToString();
    fields[i].Length = VarToIntDef(lengths[i]);
    fields[i].Scale = VarToIntDef(scales[i]);
  }
  return fields;
}

std::string EscapeCell(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' || c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Numbered lines for more than one entry, the bare line for one.
std::string NotesText(const std::vector<std::string>& entries) {
  // No entries give an empty text, which ShowResultNotes takes as nothing to show.
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries.size() > 1) text += std::to_string(i + 1) + ". ";
    text += entries[i] + "\r\n";
  }
  return text;
}

void AddUnique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// Collects the notes of one element's WARNINGS and HINTS children and removes the
// last child of each name.
void TakeNotes(const TXMLNode& element, std::vector<std::string>& warnings,
               std::vector<std::string>& hints) {
  // Removal waits until the loop is over, because the loop still needs the sibling link of the
  // child it stands on.
  TXMLNode lastWarnings;
  TXMLNode lastHints;
  for (TXMLNode child = element.FirstChild(); child; child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    const std::string name = child.Name();
    if (name != "WARNINGS" && name != "HINTS") continue;
    std::vector<std::string>& list = name == "WARNINGS" ? warnings : hints;
    for (const TXMLNode& note : child.ChildNodes()) AddUnique(list, note.Text());
    (name == "WARNINGS" ? lastWarnings : lastHints) = child;
  }
  if (lastWarnings) element.RemoveChild(lastWarnings);
  if (lastHints) element.RemoveChild(lastHints);
}

}  // namespace

TNServerMetadata DecodeMetadata(const TVariant& data) {
  TNServerMetadata metadata;
  if (data.IsArray()) {
    const TVariantArray& lists = data.AsArray();
    metadata.Fields = FieldsFromArray(ArrayAt(lists, 0));
    metadata.Header = FieldsFromArray(ArrayAt(lists, 1));
    metadata.Params = FieldsFromArray(ArrayAt(lists, 2));
    return metadata;
  }
  const TXMLNode root = ParseXMLRoot(data.ToString());
  metadata.Fields = FieldsFromXml(GetRequiredChild(root, "fields"));
  metadata.Header = FieldsFromXml(GetRequiredChild(root, "header"));
  metadata.Params = FieldsFromXml(GetRequiredChild(root, "params"));
  return metadata;
}

std::string EncodeVarArray(const TVariant& value) {
  if (value.IsNull()) return "emptyArray";
  if (!value.IsArray()) return EscapeCell(value.ToString());
  const TVariantArray& items = value.AsArray();
  if (items.empty()) return "emptyArray";
  std::string text;
  // The separator stands between elements here, while in fetched data it ends each cell.
  // DecodeFetchData would therefore drop the last element of this text.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ';';
    text += EscapeCell(items[i].ToString());
  }
  return text;
}

TVariant DecodeFetchData(std::string_view text, int32_t n1, int32_t n2, bool oneDimensional) {
  const std::size_t columns = static_cast<std::size_t>(std::max(n1, 0));
  const std::size_t rows = static_cast<std::size_t>(std::max(n2, 0));
  // The counts come from the answer itself: every cell a server fills ends with its
  // separator, so a grid larger than the text (beyond a small one left empty) is
  // refused before anything is allocated.
  const std::size_t cells = columns * (oneDimensional ? 1 : std::max<std::size_t>(rows, 1));
  // For example, 100 fields of 1000 rows are 100000 cells: a text of 50000 characters is refused,
  // one of 100000 passes.
  if (cells > std::max(text.size(), kFetchCellsWithoutText))
    throw EConvertError("Fetched data exceed their bounds");
  // The grid is held by field first, then row, although the text arrives row by row. Cells the
  // text never reaches stay empty strings.
  TVariantArray result(columns, oneDimensional ? TVariant(std::string())
                                               : TVariant(TVariantArray(rows, std::string())));
  std::size_t column = 0;
  std::size_t row = 0;
  std::string cell;
  // The bounds are checked before the target is touched. The clear is needed because a moved-from
  // string has no specified content, and the next cell is appended to it.
  const auto store = [&] {
    if (column >= columns || (!oneDimensional && row >= rows))
      throw EConvertError("Fetched data exceed their bounds");
    TVariant& target = oneDimensional ? result[column] : result[column].AsArray()[row];
    target = std::move(cell);
    cell.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\\') {
      // Taking the next character here keeps it from the tests for separators and carriage
      // returns. A lone backslash at the very end adds nothing.
      if (++i < text.size()) cell += text[i];
    } else if (c == ';') {
      store();
      ++column;
    } else if (c == '\n') {
      // A line feed stores a cell itself, so the last cell of a row needs no ";". With two fields
      // and two rows, "a;b" and "c;d", each ended by a line feed, give the arrays (a, c) and (b,
      // d).
      store();
      column = 0;
      ++row;
    } else {
      cell += c;
    }
  }
  return TVariant(std::move(result));
}

std::string ExtractWarningsAndHints(std::string_view text, TResultNotes& notes) {
  const TXMLParseResult parsed = LoadXMLDocument(text);
  if (!parsed) throw parsed.Error();
  TXMLNode element = parsed.Root;
  // In a bundle the walk starts at the first item, otherwise at the document element itself. An
  // empty bundle leaves no element, so both notes end up empty.
  if (SameText(element.Name(), "TASK")) element = element.FirstChild();
  while (element && !element.IsElement()) element = element.NextSibling();
  std::vector<std::string> warnings;
  std::vector<std::string> hints;
  // The two lists span all items, so a note repeated in several items of a bundle appears once.
  for (; element; element = element.NextSibling())
    if (element.IsElement()) TakeNotes(element, warnings, hints);
  notes.Warnings = NotesText(warnings);
  notes.Hints = NotesText(hints);
  return parsed.Root.DocumentXml();
}

void ShowResultNotes(const TResultNotes& notes) {
  if (!notes.Warnings.empty()) ui::UI().ShowNotice(ui::TNoticeKind::Warning, notes.Warnings);
  if (!notes.Hints.empty()) ui::UI().ShowNotice(ui::TNoticeKind::Information, notes.Hints);
}

namespace {

// Whether a "WARNINGS" or "HINTS" element may be in the text: one pass over it.
bool HasResultNotes(std::string_view text) {
  // Only the start of the tag name is compared, so a longer name or a match inside CDATA also
  // counts. That costs a needless parse but loses no notes, since TakeNotes compares the full
  // name.
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.starts_with("WARNINGS") || rest.starts_with("HINTS")) return true;
  }
  return false;
}

}  // namespace

std::string FilterResultXML(std::string text) {
  if (text.empty()) return {};
  // Without such elements there is nothing to show or remove: the text is kept as
  // it is (large answers are not parsed and written again).
  if (!HasResultNotes(text)) return text;
  // Parsing happens only from here on, so a text that is not XML raises an error only if it
  // contains one of the tags. The notes are shown after extraction has succeeded.
  TResultNotes notes;
  std::string result = ExtractWarningsAndHints(text, notes);
  ShowResultNotes(notes);
  return result;
}

}  // namespace olm
