/*
 * Converts registry keys to the text of .reg files and back. On export, the tree is walked depth
 * first and each value becomes one entry, wrapped if it is a long hex list. On import, the text is
 * first brought to UTF-8, then joined into logical lines and parsed into a list of entries, and
 * finally replayed on the registry. Parsing does not touch the registry, so a faulty file is
 * refused before anything is changed. The order of the entries matters, because a value goes into
 * the key opened by the section entry before it.
 */
#include "tools/olm_reg/reg_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/code_page.h"

namespace olm::platform::regtool {

namespace {

// Written at the top of each export and compared exactly, including case, on import.
constexpr std::string_view FileHeader = "Windows Registry Editor Version 5.00";
// The older header: texts in the ANSI code page, also inside hex(1), hex(2), hex(7).
constexpr std::string_view AnsiFileHeader = "REGEDIT4";
// Counts the closing "\" of a wrapped line. Only hex lists are wrapped; quoted texts stay on one
// line of any length.
constexpr std::size_t MaxLineWidth = 80;

// The sizes must be compared first, since this form of std::equal reads as many characters of `b`
// as `a` has.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Puts backslashes only between segments; an empty list, as for a root key, gives an empty path.
std::string JoinSegments(const std::vector<std::string>& segments) {
  std::string path;
  for (const std::string& segment : segments) path += (path.empty() ? "" : "\\") + segment;
  return path;
}

// ---------------------------------------------------------------------------------
// UTF-8 <-> UTF-16LE (texts of the hive are valid UTF-8)

void AppendUnit(std::string& out, std::uint32_t unit) {
  // Low byte first, so "A" (0x0041) becomes 41 00. `unit` must fit in 16 bits.
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// Adds neither a byte-order mark nor a closing NUL; ValueLine appends the NUL where the format
// needs one.
std::string Utf8ToUtf16le(std::string_view text) {
  std::string out;
  for (const char16_t unit : Utf8ToUtf16(text)) AppendUnit(out, unit);
  return out;
}

// nullopt for an odd byte count or an unpaired surrogate.
std::optional<std::string> Utf16leToUtf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  // Reads the k-th 16-bit unit. The casts through unsigned char keep bytes from 0x80 up from being
  // sign-extended into the other half.
  const auto unit = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8;
  };
  const std::size_t count = bytes.size() / 2;
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    char32_t cp = unit(k);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (k + 1 >= count || unit(k + 1) < 0xDC00 || unit(k + 1) > 0xDFFF) return std::nullopt;
      // A surrogate pair carries ten bits in each half above 0x10000: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600. The increment of `k` consumes the second half, which has
      // just been checked to exist and to be in range.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++k) - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// ---------------------------------------------------------------------------------
// Writing

std::string Quote(std::string_view text) {
  // Only the backslash and the quote are escaped, the two that ParseQuoted undoes: C:\a is written
  // as "C:\\a".
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Such characters cannot stand in a quoted text: a line end, for instance, would split the entry,
// as the parser works line by line. ValueLine writes these strings as hex(1) instead.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// "prefix" followed by comma-separated hex bytes, wrapped before MaxLineWidth with a
// trailing "\" and a two-blank indent.
std::string HexLine(std::string prefix, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  std::string line = std::move(prefix);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      line += ',';
      // A continued line holds 25 bytes: after the 25th comma it has 2 + 25 * 3 = 77 characters,
      // and 77 + 4 exceeds 80, so the "\" is added as the 78th. The first byte stays beside the
      // prefix however long that is, because the test is skipped for i = 0.
      if (line.size() + 4 > MaxLineWidth) {  // room for the byte, a comma and "\"
        out += line + "\\\n";
        line = "  ";
      }
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    line += digits[b >> 4];
    line += digits[b & 0x0F];
  }
  return out + line;
}

// The type's number is written in hexadecimal, as ParseData reads it back: 11 gives "hex(b):".
std::string HexKind(TRegDataType type) {
  char text[24];
  std::snprintf(text, sizeof text, "hex(%x):", static_cast<unsigned>(type));
  return text;
}

// Chooses the shortest notation that keeps the data intact: quoted text, dword: or hex:.
// Everything else, including data whose size does not suit its type, ends in the general hex(n):
// form with its bytes unchanged.
std::string ValueLine(const TRegValue& value) {
  // "@" stands without quotes for the default value, whose name is empty. A value really named "@"
  // is quoted and so stays distinct.
  const std::string name = (value.Name.empty() ? "@" : Quote(value.Name)) + "=";
  switch (value.Type) {
    case TRegDataType::String:
      if (!HasControl(value.Data)) return name + Quote(value.Data);
      // The two zero bytes are the closing NUL in UTF-16. The hive's text has none, and DecodeText
      // takes it off again on import.
      return HexLine(name + "hex(1):", Utf8ToUtf16le(value.Data) + std::string(2, '\0'));
    case TRegDataType::ExpandString:
      return HexLine(name + "hex(2):", Utf8ToUtf16le(value.Data) + std::string(2, '\0'));
    case TRegDataType::MultiString:  // stored with its NULs, as the file holds it
      return HexLine(name + "hex(7):", Utf8ToUtf16le(value.Data));
    case TRegDataType::Integer: {
      if (value.Data.size() != 4) break;  // kept as the bytes it came as
      char text[16];
      std::uint32_t number = 0;
      // Runs from the last byte to the first, since the data is little-endian: 01 00 00 00 becomes
      // dword:00000001. The decrement inside the condition lets the unsigned index stop at 0.
      for (std::size_t i = value.Data.size(); i-- > 0;)
        number = (number << 8) | static_cast<unsigned char>(value.Data[i]);
      std::snprintf(text, sizeof text, "dword:%08x", number);
      return name + text;
    }
    case TRegDataType::Binary:
      return HexLine(name + "hex:", value.Data);
    default:
      break;
  }
  return HexLine(name + HexKind(value.Type), value.Data);
}

// Writes a key before its subkeys. The recursion reopens `reg` on other keys, so the values must
// be written and the subkey names fetched before it starts. A key that has vanished raises an
// error here, whereas a recursive query skips it, so that no incomplete export passes for a whole
// one.
void ExportTree(TRegistry& reg, const TKeyName& key, std::string& out) {
  if (!reg.OpenKey(key.Absolute(), false))
    throw ERegistryException("The registry key " + key.Full() + " was deleted during the export");
  out += "[" + key.Full() + "]\n";
  for (const std::string& name : reg.GetValueNames())
    out += ValueLine(ReadRawValue(reg, name)) + "\n";
  out += "\n";
  for (const std::string& sub : reg.GetKeyNames())
    ExportTree(reg, TKeyName{key.Root, key.Path.empty() ? sub : key.Path + "\\" + sub}, out);
}

// ---------------------------------------------------------------------------------
// Reading

class TParser {
 public:
  // Splits the text at once into lines that own their characters, so `text` need not outlive the
  // constructor.
  TParser(std::string_view text, const std::string& fileName) : FFileName(fileName) {
    SplitLines(text);
  }

  // To be called once per parser: it moves the collected entries out.
  std::vector<TRegFileEntry> Parse();

 private:
  // A logical line, possibly joined from several physical ones. Number is that of the first,
  // counted from 1.
  struct TLine {
    std::string Text;
    int Number;
  };

  void SplitLines(std::string_view text);
  // Relies on FLineNumber, which Parse sets before it handles a line. As it never returns, the
  // code after a call may take the tested condition as met.
  [[noreturn]] void Fail(const std::string& problem) const {
    throw ERegistryException(FFileName + ", line " + std::to_string(FLineNumber) + ": " + problem);
  }
  void ParseSection(std::string_view line);
  void ParseValue(std::string_view line);
  // Expects `rest` to start with a quote, and removes the quoted part from it, so that the caller
  // goes on with what follows.
  std::string ParseQuoted(std::string_view& rest);
  std::string ParseHexList(std::string_view list);
  TRegFileEntry ParseData(std::string_view data);
  std::string DecodeText(std::string_view bytes, TRegDataType type);

  std::string FFileName;
  std::vector<TLine> FLines;
  int FLineNumber = 0;
  bool FAnsi = false;  // a REGEDIT4 file
  // The latest section header, unset until the first one. It is a copy, since the entries in
  // FEntries move when the vector grows.
  std::optional<TRegFileEntry> FSection;
  std::vector<TRegFileEntry> FEntries;
};

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  // The carriage return is removed as well, so files with Windows line ends parse like others;
  // otherwise the header would not match.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Physical lines joined where a line ends with "\" (continued hex lists).
void TParser::SplitLines(std::string_view text) {
  int number = 0;
  bool continued = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a line end; then the rest of the text is used up, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Tested after trimming, so blanks behind the "\" do no harm. A quoted text ends with its
    // quote, so an escaped backslash at its end does not count as a continuation.
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.remove_suffix(1);
    // A line was pushed before `continued` could become true, so back() exists. The indent has
    // been trimmed: "hex:01,\" followed by "  02" gives "hex:01,02".
    if (continued)
      FLines.back().Text += line;
    else
      FLines.push_back({std::string(line), number});
    continued = continues;
  }
}

std::vector<TRegFileEntry> TParser::Parse() {
  auto line = FLines.begin();
  while (line != FLines.end() && line->Text.empty()) ++line;
  FLineNumber = line == FLines.end() ? 1 : line->Number;
  if (line == FLines.end() || (line->Text != FileHeader && line->Text != AnsiFileHeader))
    Fail("the file does not begin with \"" + std::string(FileHeader) + "\" or \"" +
         std::string(AnsiFileHeader) + "\"");
  // Must be set before the first value is parsed, because DecodeText decides by it how to read
  // texts given as hex bytes.
  FAnsi = line->Text == AnsiFileHeader;
  for (++line; line != FLines.end(); ++line) {
    FLineNumber = line->Number;
    const std::string_view text = line->Text;
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[')
      ParseSection(text);
    else
      ParseValue(text);
  }
  return std::move(FEntries);
}

void TParser::ParseSection(std::string_view line) {
  // The last "]" is taken, because a key name may contain that character itself. It must also end
  // the line.
  const std::size_t close = line.rfind(']');
  if (close == std::string_view::npos || close != line.size() - 1)
    Fail("a key section must end with \"]\"");
  std::string_view name = line.substr(1, close - 1);
  // "[-HKCU\A]" deletes the key HKCU\A; the same line without the minus opens or creates it.
  const bool deletion = name.starts_with('-');
  if (deletion) name.remove_prefix(1);
  TRegFileEntry entry;
  entry.Kind = deletion ? TRegFileEntry::TKind::DeleteKey : TRegFileEntry::TKind::Key;
  // Names are checked now so that an error carries its line number and comes before any change to
  // the registry. For a deletion, only the root is checked.
  try {
    entry.Key = ParseKeyName(name);
    if (!deletion)
      for (const std::string& segment : SplitKeyPath(entry.Key.Path)) CheckKeyName(segment);
  } catch (const ERegistryException& e) {
    Fail(e.Message());
  }
  if (deletion && entry.Key.Path.empty()) Fail("a root key cannot be deleted");
  // Copied before the next line moves the entry away; the values that follow take their key from
  // this copy.
  FSection = entry;
  FEntries.push_back(std::move(entry));
}

std::string TParser::ParseQuoted(std::string_view& rest) {
  std::string text;
  std::size_t i = 1;  // after the opening quote
  for (; i < rest.size() && rest[i] != '"'; ++i) {
    // A backslash before any other character is kept as it is, so "a\n" remains three characters
    // long. An escaped quote is skipped here, so that the loop does not take it for the closing
    // one.
    if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == '"')) ++i;
    text += rest[i];
  }
  if (i >= rest.size()) Fail("a quoted text has no closing quote");
  rest.remove_prefix(i + 1);
  return text;
}

void TParser::ParseValue(std::string_view line) {
  // A value needs an open key when the entries are applied. These two tests guarantee that each
  // value entry follows the Key entry of its own section.
  if (!FSection) Fail("a value stands before the first key section");
  if (FSection->Kind == TRegFileEntry::TKind::DeleteKey) Fail("a value stands in a deleted key");
  // Stays empty for "@", the default value.
  std::string name;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else if (line.front() == '"') {
    name = ParseQuoted(line);
  } else {
    Fail("a value line must begin with @ or a quoted name");
  }
  line = TrimLeft(line);
  if (line.empty() || line.front() != '=') Fail("\"=\" expected after the value name");
  line = Trim(line.substr(1));
  TRegFileEntry entry;
  // A minus alone deletes the value; the text "-" would be in quotes.
  if (line == "-") {
    entry.Kind = TRegFileEntry::TKind::DeleteValue;
  } else {
    entry = ParseData(line);
    try {
      CheckValueName(name);
      if (entry.Type == TRegDataType::String || entry.Type == TRegDataType::ExpandString ||
          entry.Type == TRegDataType::MultiString)
        CheckTextData(name, entry.Data);
    } catch (const ERegistryException& e) {
      Fail(e.Message());
    }
  }
  // Set only now, because the assignment from ParseData replaces the whole entry.
  entry.Key = FSection->Key;
  entry.Name = std::move(name);
  FEntries.push_back(std::move(entry));
}

// Tells the notations apart by how they begin: a quote, dword:, hex: or hex(n):. The keywords are
// accepted in any case. Kind, type and data are filled in here, key and name by ParseValue.
TRegFileEntry TParser::ParseData(std::string_view data) {
  TRegFileEntry entry;
  entry.Kind = TRegFileEntry::TKind::Value;
  if (data.starts_with('"')) {
    entry.Type = TRegDataType::String;
    entry.Data = ParseQuoted(data);
    if (!Trim(data).empty()) Fail("unexpected text after the quoted value");
    return entry;
  }
  if (data.size() >= 6 && EqualsNoCase(data.substr(0, 6), "dword:")) {
    const std::string_view digits = data.substr(6);
    std::uint32_t number = 0;
    // With at most eight digits the number fits in 32 bits, so std::stoul cannot fail and the cast
    // loses nothing.
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      Fail("dword: must be followed by 1 to 8 hexadecimal digits");
    number = static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    entry.Type = TRegDataType::Integer;
    // Stored low byte first: dword:1 becomes 01 00 00 00.
    for (int i = 0; i < 4; ++i) entry.Data += static_cast<char>(number >> (8 * i));
    return entry;
  }
  const std::size_t colon = data.find(':');
  const std::string_view kind = data.substr(0, colon);
  if (colon == std::string_view::npos || kind.size() < 3 || !EqualsNoCase(kind.substr(0, 3), "hex"))
    Fail("unknown value data \"" + std::string(data) + "\"");
  entry.Type = TRegDataType::Binary;  // plain "hex:"
  if (kind.size() > 3) {
    const std::string_view number = kind.substr(3);
    // Accepts one to eight digits in parentheses. For "(b)" the first character after the opening
    // one that is not a digit is at index 2, which must be the closing parenthesis at size - 1.
    // Blanks and empty parentheses fail.
    if (number.size() < 3 || number.size() > 10 || number.front() != '(' || number.back() != ')' ||
        number.find_first_not_of("0123456789abcdefABCDEF", 1) != number.size() - 1)
      Fail("unknown value data \"" + std::string(kind) + "\"");
    entry.Type = static_cast<TRegDataType>(
        std::stoul(std::string(number.substr(1, number.size() - 2)), nullptr, 16));
  }
  const std::string bytes = ParseHexList(data.substr(colon + 1));
  switch (entry.Type) {
    case TRegDataType::String:
    case TRegDataType::ExpandString:
    case TRegDataType::MultiString:
      entry.Data = DecodeText(bytes, entry.Type);
      break;
    default:  // numbers and all other types keep their bytes as they are
      entry.Data = bytes;
  }
  return entry;
}

// Texts of hex(1), hex(2) and hex(7) as the hive stores them: UTF-16LE (single bytes
// of the ANSI code page in REGEDIT4 files) to UTF-8. A single text loses its closing
// NUL; a multi-string keeps all its NULs, so it goes back out byte for byte.
std::string TParser::DecodeText(std::string_view bytes, TRegDataType type) {
  const bool single = type != TRegDataType::MultiString;
  if (FAnsi) {
    // At most one NUL is removed, and a text without one is accepted too.
    if (single && bytes.ends_with('\0')) bytes.remove_suffix(1);
    return AnsiToUtf8(bytes);
  }
  // The length 2 is given explicitly, since a literal alone would end at its first NUL. 41 00 00
  // 00 loses its last two bytes and becomes "A".
  if (single && bytes.size() >= 2 && bytes.ends_with(std::string_view("\0\0", 2)))
    bytes.remove_suffix(2);
  const std::optional<std::string> text = Utf16leToUtf8(bytes);
  if (!text) Fail("the text is not valid UTF-16LE");
  return *text;
}

// Each item is one or two digits, with blanks allowed around it: "1, a0" gives 01 A0. An empty
// list gives no bytes, but an empty item, as in "01,,02", is an error.
std::string TParser::ParseHexList(std::string_view list) {
  std::string bytes;
  list = Trim(list);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    if (item.empty() || item.size() > 2 ||
        item.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      Fail("\"" + std::string(item) + "\" is not a hexadecimal byte");
    bytes += static_cast<char>(std::stoul(std::string(item), nullptr, 16));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
    // Without this test the loop would simply end here, and a list cut off after a comma would
    // pass for complete.
    if (Trim(list).empty()) Fail("a hexadecimal list ends with a comma");
  }
  return bytes;
}

// The file's text as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16LE converted.
std::string DecodeFile(std::string_view text, const std::string& fileName) {
  // Only the file's characters are converted here. Texts given as hex bytes are plain digits at
  // this stage, so their own encoding is left to DecodeText.
  if (text.starts_with("\xEF\xBB\xBF")) return std::string(text.substr(3));
  if (text.starts_with("\xFF\xFE")) {
    const std::optional<std::string> utf8 = Utf16leToUtf8(text.substr(2));
    if (!utf8) throw ERegistryException(fileName + ": the file is not valid UTF-16LE");
    return *utf8;
  }
  // REGEDIT4 files come in the ANSI code page; one that is valid UTF-8 throughout
  // was written on this system (Cyrillic Windows-1251 text never is).
  if (TrimLeft(text).starts_with(AnsiFileHeader) && !IsValidUtf8(text)) return AnsiToUtf8(text);
  return std::string(text);
}

}  // namespace

std::string TKeyName::Full() const {
  return std::string(RootKeyName(Root)) + (Path.empty() ? "" : "\\" + Path);
}

// Accepts short and long root names in any case; "hkcu\Software\A" gives CurrentUser and the path
// "Software\A". A root alone leaves the path empty, which the callers use to recognise a root key.
TKeyName ParseKeyName(std::string_view text) {
  const std::size_t slash = text.find('\\');
  const std::string_view root = text.substr(0, slash);
  TKeyName key;
  if (EqualsNoCase(root, "HKCU") || EqualsNoCase(root, "HKEY_CURRENT_USER"))
    key.Root = TRootKey::CurrentUser;
  else if (EqualsNoCase(root, "HKLM") || EqualsNoCase(root, "HKEY_LOCAL_MACHINE"))
    key.Root = TRootKey::LocalMachine;
  else
    throw ERegistryException("Invalid key name '" + std::string(text) +
                             "': it must begin with HKCU, HKEY_CURRENT_USER, HKLM or "
                             "HKEY_LOCAL_MACHINE");
  if (slash != std::string_view::npos) key.Path = JoinSegments(SplitKeyPath(text.substr(slash)));
  return key;
}

// Turns a missing value into an exception, for callers that have just read the name from a listing
// and need the value to be there.
TRegValue ReadRawValue(TRegistry& reg, const std::string& name) {
  std::optional<TRegValue> value = reg.ReadRawValue(name);
  if (!value) throw ERegistryException("The registry value '" + name + "' does not exist");
  return std::move(*value);
}

std::string ExportKey(TRegistry& reg, const TKeyName& key) {
  std::string out = std::string(FileHeader) + "\n\n";
  ExportTree(reg, key, out);
  return out;
}

// The decoded text is a temporary that lasts until Parse has returned.
std::vector<TRegFileEntry> ParseRegFile(std::string_view text, const std::string& fileName) {
  return TParser(DecodeFile(text, fileName), fileName).Parse();
}

// Replays the entries in order, with the open key of `reg` as the state between them. Key entries
// set the root and open the key; value entries then act on whatever is open and do not look at
// their own Key. Reordering or filtering the list could thus send values to another key.
void ApplyRegFile(TRegistry& reg, const std::vector<TRegFileEntry>& entries) {
  for (const TRegFileEntry& entry : entries) {
    switch (entry.Kind) {
      case TRegFileEntry::TKind::Key:
        // The root comes first, since the absolute path is looked up below it and a file may
        // switch between HKCU and HKLM.
        reg.SetRootKey(entry.Key.Root);
        // Passing true creates the key if needed, so a section without values still leaves its key
        // behind.
        reg.OpenKey(entry.Key.Absolute(), true);
        break;
      case TRegFileEntry::TKind::DeleteKey:
        reg.SetRootKey(entry.Key.Root);
        reg.DeleteKey(entry.Key.Absolute());
        break;
      case TRegFileEntry::TKind::Value:
        reg.WriteRawValue(entry.Name, entry.Type, entry.Data);
        break;
      case TRegFileEntry::TKind::DeleteValue:
        reg.DeleteValue(entry.Name);
        break;
    }
  }
}

}  // namespace olm::platform::regtool
