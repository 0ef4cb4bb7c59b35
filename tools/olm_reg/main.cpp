// olm-reg: queries, adds, deletes, exports and imports registry keys and values of
// this system's hives, with the commands and output of the Windows "reg" tool.
// Exit status 0 on success, 1 on any failure (message on standard error).

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/standard_options.h"
#include "tools/olm_reg/reg_file.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace olm::platform::regtool {
namespace {

// Printed on standard output when help is asked for, and on standard error when no command or an
// unknown one is given; main also hands it to the shared option handling. A doubled backslash in
// the source appears as one, so the reader sees \0 for the default separator.
constexpr const char* UsageText =
    "Usage:\n"
    "  olm-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  olm-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  olm-reg delete KEY [/v NAME | /ve] [/f]\n"
    "  olm-reg export KEY FILE [/y]\n"
    "  olm-reg import FILE\n"
    "  olm-reg --help | --version\n"
    "\n"
    "  KEY   HKCU, HKEY_CURRENT_USER, HKLM or HKEY_LOCAL_MACHINE, then \\path\n"
    "  /v    the value named NAME; /ve the default (unnamed) value\n"
    "  /s    query: all subkeys and values recursively; add: the one character\n"
    "        that separates the strings of REG_MULTI_SZ data (default \\0)\n"
    "  /t    REG_SZ (default), REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD,\n"
    "        REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_BINARY or REG_NONE\n"
    "  /d    the data: a text; strings separated by \\0 for REG_MULTI_SZ (\"a\\0b\");\n"
    "        a decimal or 0x-prefixed hexadecimal number for REG_DWORD,\n"
    "        REG_DWORD_BIG_ENDIAN and REG_QWORD; hexadecimal digits for REG_BINARY\n"
    "        and REG_NONE\n"
    "  /f    change or delete without asking\n"
    "  /y    overwrite FILE without asking\n"
    "\n"
    "The hives are kept in $OLM_REGISTRY_DIR when it is set, otherwise in\n"
    "${XDG_CONFIG_HOME:-~/.config}/olm/registry (HKCU) and /etc/olm/registry (HKLM).\n";

// One text for keys and values alike, so the message does not tell which of the two was missing.
constexpr const char* NotFoundText =
    "The system was unable to find the specified registry key or value.";
constexpr const char* DoneText = "The operation completed successfully.";

// Wrong command-line syntax: reported with a pointer to the usage text.
class ESyntax : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "ESyntax"; }
};

// A key or value that does not exist.
class ENotFound : public Exception {
 public:
  ENotFound() : Exception(NotFoundText) {}
  std::string ClassName() const override { return "ENotFound"; }
};

// The user declined a question (or standard input had no answer).
class ECancelled : public Exception {
 public:
  ECancelled()
      : Exception("The operation was cancelled; use /f (or /y) to proceed without asking.") {}
  std::string ClassName() const override { return "ECancelled"; }
};

// The command line after ParseArgs. The optional members keep "not given" apart from "given but
// empty": /ve stores an empty ValueName, the name of the default value, while no switch at all
// leaves it unset. Add and Query choose what to do by that difference.
struct TArgs {
  std::string Command;
  std::vector<std::string> Positional;
  std::optional<std::string> ValueName;  // /v NAME, or "" for /ve
  std::optional<std::string> Type;       // /t
  std::optional<std::string> Data;       // /d
  std::optional<std::string> Separator;  // /s of add: of REG_MULTI_SZ strings
  bool Recursive = false;                // /s
  bool Force = false;                    // /f
  bool Overwrite = false;                // /y
};

// Works byte by byte, for the tool's own words: commands, switches, type names and answers. The
// parameter is unsigned char because std::tolower is undefined for negative values other than EOF.
// Names from the registry are compared through FoldText instead.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Switch name without its "/" or "-", in lower case; empty for other arguments.
// Switches are one or two letters, so "/tmp/a.reg" stays a file name.
std::string SwitchName(const std::string& arg) {
  // Two or three characters in all, the leading "/" or "-" included: "/ve" passes, "/tmp" does
  // not. The size test comes first, so that arg[0] is never read from an empty argument.
  if (arg.size() < 2 || arg.size() > 3 || (arg[0] != '/' && arg[0] != '-')) return {};
  const std::string name = Lower(arg.substr(1));
  // An argument such as "-5" therefore remains an ordinary one.
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
    return {};
  return name;
}

// These names must agree with the table in ParseArgs and the dispatch in Run. Run treats whatever
// it has not matched as import, so a name added only here would end up there.
bool IsCommand(const std::string& command) {
  for (const char* known : {"query", "add", "delete", "export", "import"})
    if (command == known) return true;
  return false;
}

// Needs at least the command in `args`, which Run has checked. Switches and positional arguments
// may come in any order; how many positional ones are right is left to each command, through
// ExpectPositional.
TArgs ParseArgs(const std::vector<std::string>& args) {
  TArgs parsed;
  parsed.Command = Lower(args.front());
  // The switches each command takes, separated by blanks. A switch outside its command's list is
  // refused before its value is read.
  static const std::pair<const char*, const char*> allowed[] = {{"query", "v ve s"},
                                                                {"add", "v ve t s d f"},
                                                                {"delete", "v ve f"},
                                                                {"export", "y"},
                                                                {"import", ""}};
  std::string permitted;
  // The blanks at both ends let the search below match whole names: " v ve s " contains " v " and
  // " ve ", but not " e ".
  for (const auto& [command, switches] : allowed)
    if (parsed.Command == command) permitted = std::string(" ") + switches + " ";

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string name = SwitchName(args[i]);
    if (name.empty()) {
      parsed.Positional.push_back(args[i]);
      continue;
    }
    if (permitted.find(" " + name + " ") == std::string::npos)
      throw ESyntax("The switch " + args[i] + " is not valid for '" + parsed.Command + "'.");
    // Takes the next argument as it stands, even when it looks like a switch: "/d /f" makes "/f"
    // the data. Advancing `i` keeps the loop from reading it again. The error is raised before `i`
    // moves, so it still names the switch.
    const auto argument = [&]() -> std::string {
      if (i + 1 >= args.size()) throw ESyntax("The switch " + args[i] + " needs a value.");
      return args[++i];
    };
    // ValueName is already set after either switch, so this also refuses the same one given twice.
    // For the other switches with a value, the last one given wins.
    if ((name == "v" || name == "ve") && parsed.ValueName)
      throw ESyntax("Give only one of /v and /ve.");
    if (name == "v") parsed.ValueName = argument();
    if (name == "ve") parsed.ValueName = std::string();
    if (name == "t") parsed.Type = argument();
    if (name == "d") parsed.Data = argument();
    // The same letter has two meanings: add takes a separator after /s, whereas query uses it as a
    // plain flag.
    if (name == "s" && parsed.Command == "add") parsed.Separator = argument();
    if (name == "s" && parsed.Command != "add") parsed.Recursive = true;
    if (name == "f") parsed.Force = true;
    if (name == "y") parsed.Overwrite = true;
  }
  return parsed;
}

// `what` completes the message for missing arguments. When there are too many, Positional[count]
// is the first surplus one.
void ExpectPositional(const TArgs& args, std::size_t count, const char* what) {
  if (args.Positional.size() < count) throw ESyntax(std::string("Missing ") + what + ".");
  if (args.Positional.size() > count)
    throw ESyntax("Unexpected argument '" + args.Positional[count] + "'.");
}

// Asks on standard output, answered by a line on standard input.
bool Confirm(const std::string& question) {
  // The question has no line end, so it is flushed explicitly to be visible before the program
  // waits for input.
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  // End of input counts as "no", so a script without an answer changes nothing. The line end
  // closes the line that the question left open.
  if (!std::getline(std::cin, answer)) {
    std::cout << '\n';
    return false;
  }
  answer = Lower(answer);
  // Only these two answers, in either case, agree; an empty line or surrounding blanks mean "no".
  return answer == "y" || answer == "yes";
}

std::string DisplayName(const std::string& valueName) {
  return valueName.empty() ? "(Default)" : valueName;
}

// ---------------------------------------------------------------------------------
// Data of the command line and of the listing

TRegDataType ParseType(const std::string& text) {
  // The types that /t can name. Their names come from RegTypeName, which PrintValue uses too, so a
  // type shown by query can be typed back in the same spelling.
  static const TRegDataType types[] = {
      TRegDataType::String, TRegDataType::MultiString, TRegDataType::ExpandString,
      TRegDataType::Integer, TRegDataType::BigEndianInteger, TRegDataType::Int64,
      TRegDataType::Binary, TRegDataType::Unknown};
  const std::string name = Lower(text);
  // A second name for REG_DWORD, compared by hand because RegTypeName is asked for one name per
  // type.
  if (name == "reg_dword_little_endian") return TRegDataType::Integer;
  for (const TRegDataType type : types)
    if (name == Lower(RegTypeName(type))) return type;
  throw ESyntax("Unsupported type '" + text +
                "'; use REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, "
                "REG_DWORD_BIG_ENDIAN, REG_QWORD, REG_BINARY or REG_NONE.");
}

// Reads a whole number from 0 to `maximum`. The type serves only to word the error message.
std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, TRegDataType type) {
  std::string_view digits = text;
  int base = 10;
  // The prefix needs at least one character after it. A bare "0x" is thus read as decimal, where
  // the scan stops at "x" and the text is refused. "0x1F" gives 31.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  std::uint64_t number = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  // from_chars reports overflow of 64 bits through `ec`, and `end` shows where it stopped, so
  // "12abc" fails although 12 was read. It skips no blanks and accepts no sign for an unsigned
  // number, so " 5", "+5" and "-1" fail as well.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      number > maximum)
    throw ESyntax("Invalid " + RegTypeName(type) + " data '" + text +
                  "': expected a number from 0 to " + std::to_string(maximum) +
                  ", decimal or 0x-prefixed hexadecimal.");
  return number;
}

// Takes the lowest byte first and reverses the result for big-endian data. With four bytes, 258
// (0x102) becomes 02 01 00 00, or 00 00 01 02 in big-endian order. `bytes` may be at most 8, the
// width of the number.
std::string PackNumber(std::uint64_t number, int bytes, bool bigEndian) {
  std::string data;
  for (int i = 0; i < bytes; ++i) data += static_cast<char>(number >> (8 * i));
  if (bigEndian) std::reverse(data.begin(), data.end());
  return data;
}

// The inverse of PackNumber. It starts at the most significant byte, which is the first one in
// big-endian data and the last one otherwise: 02 01 00 00 in little-endian order gives 258. The
// cast keeps bytes from 0x80 up from being sign-extended. The result holds eight bytes, a size
// FormatData checks before calling.
std::uint64_t UnpackNumber(std::string_view data, bool bigEndian) {
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < data.size(); ++i)
    number = (number << 8) | static_cast<unsigned char>(data[bigEndian ? i : data.size() - 1 - i]);
  return number;
}

// Two digits make one byte, so "0aFF" gives 0A FF, and empty text gives empty data. Since the
// digits are checked first, std::stoul below cannot fail.
std::string ParseHexDigits(TRegDataType type, const std::string& text) {
  if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw ESyntax("Invalid " + RegTypeName(type) + " data '" + text +
                  "': expected an even number of hexadecimal digits.");
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes += static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16));
  return bytes;
}

// REG_MULTI_SZ strings of the command line, separated by `separator` ("\0" by
// default, as the Windows tool takes them). A separator at the very end is allowed.
std::string ParseMultiString(const std::string& text, const std::optional<std::string>& separator) {
  if (separator && separator->size() != 1)
    throw ESyntax("The separator of /s must be a single character.");
  // The default is two characters, a backslash and a zero, not a NUL, which a command-line
  // argument cannot contain.
  const std::string sep = separator.value_or("\\0");
  std::vector<std::string> strings;
  // For the text a\0b, the separator is found at 1, which gives "a", and the search resumes at 3,
  // which gives "b". The next start, 6, lies past the end. With a\0 the loop stops right after
  // "a", which is how a final separator is allowed. Empty text gives an empty list.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    // An empty string inside the list would read as its end, because a multi-string is closed by
    // an empty string.
    if (end == start)
      throw ESyntax("Invalid REG_MULTI_SZ data '" + text + "': a string of it is empty.");
    strings.push_back(text.substr(start, end - start));
    start = end + sep.size();
  }
  return PackMultiString(strings);
}

// The command line's /d text as the hive stores the data.
std::string ParseData(TRegDataType type, const std::string& text,
                      const std::optional<std::string>& separator) {
  // The number types differ in width, maximum and byte order. Text is taken as it is, without a
  // closing NUL. Of the types ParseType can return, REG_BINARY and REG_NONE reach the default
  // branch.
  switch (type) {
    case TRegDataType::Integer:
    case TRegDataType::BigEndianInteger:
      return PackNumber(ParseNumber(text, std::numeric_limits<std::uint32_t>::max(), type), 4,
                        type == TRegDataType::BigEndianInteger);
    case TRegDataType::Int64:
      return PackNumber(ParseNumber(text, std::numeric_limits<std::uint64_t>::max(), type), 8,
                        false);
    case TRegDataType::MultiString:
      return ParseMultiString(text, separator);
    case TRegDataType::String:
    case TRegDataType::ExpandString:
      return text;
    default:
      return ParseHexDigits(type, text);
  }
}

// The text shown for a value's data. A case that cannot present the data leaves the switch by
// `break` and falls through to the plain hexadecimal dump at the end.
std::string FormatData(const TRegValue& value) {
  std::ostringstream out;
  const std::size_t size = value.Data.size();
  switch (value.Type) {
    case TRegDataType::Integer:
    case TRegDataType::BigEndianInteger:
    case TRegDataType::Int64:
      // Stored data may have any length, whatever its type says. Only four bytes, or eight for
      // REG_QWORD, are shown as a number; anything else is dumped byte by byte.
      if (size != (value.Type == TRegDataType::Int64 ? 8u : 4u)) break;  // not a number
      out << "0x" << std::hex
          << UnpackNumber(value.Data, value.Type == TRegDataType::BigEndianInteger);
      return out.str();
    case TRegDataType::MultiString: {
      std::string text;
      // Joined with the same \0 notation that /d takes by default.
      for (const std::string& item : UnpackMultiString(value.Data))
        text += (text.empty() ? "" : "\\0") + item;
      return text;
    }
    case TRegDataType::String:
    case TRegDataType::ExpandString:
      return value.Data;
    default:
      break;
  }
  // The cast is needed before the shift, since a negative char would give a negative index. For
  // the low digit the mask alone is enough.
  for (const char c : value.Data) {
    static const char digits[] = "0123456789ABCDEF";
    out << digits[static_cast<unsigned char>(c) >> 4] << digits[c & 0x0F];
  }
  return out.str();
}

void PrintValue(const TRegValue& value) {
  std::cout << "    " << DisplayName(value.Name) << "    " << RegTypeName(value.Type) << "    "
            << FormatData(value) << '\n';
}

// ---------------------------------------------------------------------------------
// Commands

TRegistry OpenRegistry(std::uint32_t access, TRootKey root) {
  // The root is set before any key is opened, as the absolute paths used by the commands do not
  // name it. Query and Export ask for read access, Add and Delete for full access.
  TRegistry reg(access);
  reg.SetRootKey(root);
  return reg;
}

// One key of a recursive query: its values (those named `filter` only, when given),
// then its subkeys. Counts the values shown.
void QueryTree(TRegistry& reg, const TKeyName& key, const std::optional<std::string>& filter,
               int& matches) {
  if (!reg.OpenKey(key.Absolute(), false)) return;  // deleted meanwhile
  // The values are collected before anything is printed, so that a search shows the headings of
  // only those keys that hold a match. Without a filter, each key is shown, even an empty one.
  std::vector<TRegValue> values;
  for (const std::string& name : reg.GetValueNames())
    if (!filter || FoldText(name) == FoldText(*filter)) values.push_back(ReadRawValue(reg, name));
  if (!filter || !values.empty()) {
    std::cout << '\n' << key.Full() << '\n';
    for (const TRegValue& value : values) PrintValue(value);
  }
  matches += static_cast<int>(values.size());
  // The recursion opens other keys in the same `reg`, so this key's values and subkey names must
  // be read before the first call. A subkey of the root has no parent path and thus gets no
  // leading backslash.
  for (const std::string& sub : reg.GetKeyNames())
    QueryTree(reg, TKeyName{key.Root, key.Path.empty() ? sub : key.Path + "\\" + sub}, filter,
              matches);
}

// Has three forms: the whole tree with /s, a single value with /v or /ve, or the key's own values
// followed by its direct subkeys. The key is opened first in each case, so a missing one fails
// before any output.
int Query(const TArgs& args) {
  ExpectPositional(args, 1, "KEY");
  const TKeyName key = ParseKeyName(args.Positional[0]);
  TRegistry reg = OpenRegistry(KEY_READ, key.Root);
  if (!reg.OpenKey(key.Absolute(), false)) throw ENotFound();
  if (args.Recursive) {
    int matches = 0;
    QueryTree(reg, key, args.ValueName, matches);
    // A plain listing succeeds even if it shows no values. A search for a name prints its total
    // and then fails when that is 0, so that scripts can rely on the exit status.
    if (!args.ValueName) return 0;
    std::cout << "\nEnd of search: " << matches << " match(es) found.\n";
    if (matches == 0) throw ENotFound();
    return 0;
  }
  if (args.ValueName) {
    // Searching the list, instead of asking for the name directly, yields the spelling under which
    // the value is stored.
    const std::vector<std::string> names = reg.GetValueNames();
    const auto stored = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return FoldText(name) == FoldText(*args.ValueName);
    });
    if (stored == names.end()) throw ENotFound();
    std::cout << '\n' << key.Full() << '\n';
    PrintValue(ReadRawValue(reg, *stored));  // shown in its stored spelling
    std::cout << '\n';
    return 0;
  }
  std::cout << '\n' << key.Full() << '\n';
  for (const std::string& name : reg.GetValueNames()) PrintValue(ReadRawValue(reg, name));
  const std::vector<std::string> subkeys = reg.GetKeyNames();
  if (!subkeys.empty()) std::cout << '\n';
  for (const std::string& sub : subkeys) std::cout << key.Full() << '\\' << sub << '\n';
  return 0;
}

// The type, separator and data are all checked before the registry is opened. A syntax error
// therefore comes before the key is created.
int Add(const TArgs& args) {
  ExpectPositional(args, 1, "KEY");
  const TKeyName key = ParseKeyName(args.Positional[0]);
  // /t or /d without a name set the default value, as the Windows tool does.
  const bool setsValue = args.ValueName || args.Type || args.Data;
  const std::string name = args.ValueName.value_or(std::string());
  const TRegDataType type = args.Type ? ParseType(*args.Type) : TRegDataType::String;
  if (args.Separator && type != TRegDataType::MultiString)
    throw ESyntax("The switch /s is valid only with /t REG_MULTI_SZ.");
  // Without /d the data is parsed from empty text: an empty string, list or byte sequence for most
  // types, but an error for the number types, which need a digit.
  const std::string data = ParseData(type, args.Data.value_or(std::string()), args.Separator);

  TRegistry reg = OpenRegistry(KEY_ALL_ACCESS, key.Root);
  reg.OpenKey(key.Absolute(), true);
  if (setsValue) {
    // With /f neither the lookup nor the question takes place. A declined question leaves things
    // as they were: the value exists, so its key was not created just now.
    if (!args.Force && reg.ValueExists(name) &&
        !Confirm("Value " + DisplayName(name) + " exists, overwrite"))
      throw ECancelled();
    reg.WriteRawValue(name, type, data);
  }
  std::cout << DoneText << '\n';
  return 0;
}

// Deletes one value when /v or /ve is given, otherwise the key itself. In both cases existence is
// checked before the question, so that nobody is asked about something that is not there.
int Delete(const TArgs& args) {
  ExpectPositional(args, 1, "KEY");
  const TKeyName key = ParseKeyName(args.Positional[0]);
  TRegistry reg = OpenRegistry(KEY_ALL_ACCESS, key.Root);
  if (args.ValueName) {
    // The value is looked up in the open key, so opening must come first; the short-circuit skips
    // the lookup when the key is missing.
    if (!reg.OpenKey(key.Absolute(), false) || !reg.ValueExists(*args.ValueName)) throw ENotFound();
    if (!args.Force && !Confirm("Delete the registry value " + DisplayName(*args.ValueName)))
      throw ECancelled();
    reg.DeleteValue(*args.ValueName);
  } else {
    // An empty path stands for HKCU or HKLM itself. This test does not depend on /f.
    if (key.Path.empty())
      throw ERegistryException("Invalid key name: a root key cannot be deleted.");
    if (!reg.KeyExists(key.Absolute())) throw ENotFound();
    if (!args.Force && !Confirm("Permanently delete the registry key " + key.Full()))
      throw ECancelled();
    reg.DeleteKey(key.Absolute());
  }
  std::cout << DoneText << '\n';
  return 0;
}

void WriteTextFile(const std::string& file, const std::string& text) {
  // Mode 0600 as the hives: exported values may be private.
  TFileHandle out;
  // Each step runs only if those before it succeeded, so `ec` holds the first error. Closing is
  // checked too, because some write errors are reported only then.
  std::error_code ec = OpenForRewriting(file, out);
  if (!ec) ec = WriteAllAt(out, text, 0);
  if (!ec) ec = out.Close();
  if (ec) throw Exception("Cannot write '" + file + "': " + ec.message());
}

std::string ReadTextFile(const std::string& file) {
  // Binary mode leaves the bytes unchanged for ParseRegFile, which tells the encodings apart by
  // the first bytes.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exception("Cannot read '" + file + "': " + std::strerror(errno));
  std::ostringstream text;
  // For an empty file this sets the fail bit of `text`, not of `in`, so the result is an empty
  // string and the parser reports the missing header.
  text << in.rdbuf();
  if (in.bad()) throw Exception("Cannot read '" + file + "'");
  return text.str();
}

int Export(const TArgs& args) {
  ExpectPositional(args, 2, "KEY and FILE");
  const TKeyName key = ParseKeyName(args.Positional[0]);
  const std::string& file = args.Positional[1];
  TRegistry reg = OpenRegistry(KEY_READ, key.Root);
  if (!reg.KeyExists(key.Absolute())) throw ENotFound();
  // The whole text is built before the file is opened for writing. If a key disappears halfway,
  // the export fails and an existing file keeps its contents.
  const std::string text = ExportKey(reg, key);
  if (!args.Overwrite && access(file.c_str(), F_OK) == 0 &&
      !Confirm("File " + file + " already exists, overwrite"))
    throw ECancelled();
  WriteTextFile(file, text);
  std::cout << DoneText << '\n';
  return 0;
}

int Import(const TArgs& args) {
  ExpectPositional(args, 1, "FILE");
  const std::string& file = args.Positional[0];
  // The file is parsed completely before the registry is opened, so a syntax error on its last
  // line still leaves the hives unchanged. No root is set here, since the entries for keys carry
  // their own.
  const std::vector<TRegFileEntry> entries = ParseRegFile(ReadTextFile(file), file);
  TRegistry reg(KEY_ALL_ACCESS);
  ApplyRegFile(reg, entries);
  std::cout << DoneText << '\n';
  return 0;
}

// Handles help and unknown commands before ParseArgs, which takes its first argument for a valid
// command. The value returned is the exit status.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << UsageText;
    return 1;
  }
  const std::string first = Lower(args.front());
  if (first == "/?" || first == "-?" || first == "-h" || first == "--help" || first == "help") {
    std::cout << UsageText;
    return 0;
  }
  if (!IsCommand(first)) {
    std::cerr << "ERROR: Invalid syntax. Unknown command '" << args.front() << "'.\n\n"
              << UsageText;
    return 1;
  }
  const TArgs parsed = ParseArgs(args);
  if (parsed.Command == "query") return Query(parsed);
  if (parsed.Command == "add") return Add(parsed);
  if (parsed.Command == "delete") return Delete(parsed);
  if (parsed.Command == "export") return Export(parsed);
  // Import is what remains, as IsCommand has let only the five known names through.
  return Import(parsed);
}

}  // namespace
}  // namespace olm::platform::regtool

int main(int argc, char** argv) {
  using namespace olm::platform::regtool;
  // Only the first argument: later ones may be data that begins with "--".
  if (const auto status = olm::HandleStandardOptions(argc, argv, {"olm-reg", UsageText, {}, true}))
    return *status;
  // ESyntax derives from Exception, so its handler must stand first to add the pointer to the
  // usage text. Every handler falls through to the exit status 1.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ESyntax& e) {
    std::cerr << "ERROR: Invalid syntax. " << e.Message() << "\nType \"olm-reg /?\" for usage.\n";
  } catch (const olm::Exception& e) {
    std::cerr << "ERROR: " << e.Message() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "ERROR: " << e.what() << '\n';
  }
  return 1;
}
