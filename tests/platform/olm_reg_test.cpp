// End-to-end tests of the olm-reg tool: the built program runs against hives in a
// private folder, and the results are checked through the registry accessor.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;
using olm::test::ReadFile;
using olm::test::TScopedEnv;
using olm::test::TTempDir;
using olm::test::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

// The tool sits at <build>/tools/olm_reg/olm-reg, this test program at
// <build>/tests/platform/platform_tests.
fs::path ToolPath() {
  // The link gives the full path of the running test program, so the result does not depend on the
  // current folder. The three steps up drop the program name, then "platform", then "tests", which
  // leaves the build folder.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "tools" /
         "olm_reg" / "olm-reg";
}

// ExitCode stays -1 when the fork or the wait fails or a signal ends the tool, so such a run
// matches neither the expected 0 nor the expected 1.
struct TToolResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// One run of the tool with its standard streams in files of `dir`.
class TToolRun {
 public:
  // The constructor starts the tool and returns at once, so two runs can overlap until Wait is
  // called. FOut is declared before FErr and is therefore initialised first: its initialiser
  // raises the counter, and the other two names reuse the number, giving out1, err1 and in1 for
  // the first run. Swapping the two fields would break that pairing.
  TToolRun(const fs::path& dir, const std::vector<std::string>& args, const std::string& input)
      : FOut(dir / ("out" + std::to_string(++FCounter))),
        FErr(dir / ("err" + std::to_string(FCounter))) {
    const fs::path in = dir / ("in" + std::to_string(FCounter));
    WriteFile(in, input);
    const std::string tool = ToolPath().string();
    FPid = fork();
    if (FPid == 0) {
      // Runs in the child. A failure leaves through _exit, which skips the exit handlers and the
      // buffered output copied from the test process. The mode 0600 matters only for the calls
      // that create a file.
      const auto redirect = [](const fs::path& file, int flags, int target) {
        const int fd = open(file.c_str(), flags, 0600);
        if (fd < 0 || dup2(fd, target) < 0) _exit(126);
        close(fd);
      };
      // Input comes from a file, so a tool that asks a question with no input prepared meets end
      // of file instead of waiting for a terminal.
      redirect(in, O_RDONLY, 0);
      redirect(FOut, O_WRONLY | O_CREAT | O_TRUNC, 1);
      redirect(FErr, O_WRONLY | O_CREAT | O_TRUNC, 2);
      // execv takes pointers to mutable characters but does not change them, hence the casts. The
      // strings they point to stay alive until the call. No shell is involved, so spaces, quotes
      // and backslashes in an argument reach the tool unchanged.
      std::vector<char*> argv{const_cast<char*>(tool.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(tool.c_str(), argv.data());
      // Reached only when execv fails; 127 is the status a shell gives for a command it cannot
      // find.
      _exit(127);
    }
  }

  // Call once per run: the first call reaps the child, and a second would find nothing to wait for
  // and report -1. The output files are read after the process has ended, so they are complete.
  TToolResult Wait() {
    TToolResult result;
    int status = 0;
    if (FPid > 0 && waitpid(FPid, &status, 0) == FPid && WIFEXITED(status))
      result.ExitCode = WEXITSTATUS(status);
    result.Out = ReadFile(FOut);
    result.Err = ReadFile(FErr);
    return result;
  }

 private:
  // Shared by all runs of this test program, so runs in the same folder get separate files.
  static inline int FCounter = 0;
  fs::path FOut, FErr;
  pid_t FPid = -1;
};

// Each test gets a fresh folder with its own hives. The environment variable that points to them
// is set in the test process and inherited by the tool through fork and execv, so the tool and a
// TRegistry opened in a test work on the same data.
class OlmRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so a missing tool gives one
    // clear message instead of many failed runs.
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath() << " is missing: build the olm-reg target";
  }

  TToolResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    return TToolRun(FDir.Path(), args, input).Wait();
  }

  // Runs and expects success.
  std::string RunOk(const std::vector<std::string>& args, const std::string& input = {}) {
    // These are EXPECT checks because ASSERT macros need a function that returns void. The output
    // is returned even after a failure, and the test goes on. A successful run must also leave
    // standard error empty.
    const TToolResult result = Run(args, input);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    return result.Out;
  }

  // Must stay above FHives, whose initialiser uses this folder. Destruction runs in reverse, so
  // the variable is restored before the folder object goes.
  TTempDir FDir;
  TScopedEnv FHives{"OLM_REGISTRY_DIR", (FDir / "hives").string()};
};

constexpr const char* Done = "The operation completed successfully.\n";
// Tests compare this with the whole of standard error, so an additional message would fail them
// too.
constexpr const char* NotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// Every key below `path` with its values, one line each, in a stable order.
void Dump(TRegistry& reg, const std::string& path, std::ostringstream& out) {
  // The leading backslash gives the path from the root key, which matters because the recursion
  // arrives here with another key open.
  ASSERT_TRUE(reg.OpenKey("\\" + path, false)) << path;
  out << "[" << path << "]\n";
  for (const std::string& name : reg.GetValueNames()) {
    const TRegDataType type = reg.GetDataType(name);
    out << "  " << name << " " << RegTypeName(type) << " ";
    if (type == TRegDataType::Binary) {
      for (const std::uint8_t b : reg.ReadBinaryData(name)) out << int{b} << ',';
    } else if (type == TRegDataType::Integer) {
      out << reg.ReadInteger(name);
    } else if (type == TRegDataType::Int64) {
      out << reg.ReadInt64(name);
    } else {
      // The brackets make an empty text or a trailing space visible when two dumps are compared.
      out << "<" << reg.ReadString(name) << ">";
    }
    out << "\n";
  }
  for (const std::string& sub : reg.GetKeyNames()) {
    Dump(reg, path + "\\" + sub, out);
    // The recursion uses the same accessor and leaves it on a deeper key, so this brings it back
    // to the key of this level.
    reg.OpenKey("\\" + path, false);
  }
}

// Gives a whole tree as one string, so a test can compare its state before and after an export and
// import with a single equality.
std::string Dump(TRootKey root, const std::string& path) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(root);
  std::ostringstream out;
  Dump(reg, path, out);
  return out.str();
}

// ---------------------------------------------------------------------------------

TEST_F(OlmRegTest, ShowsUsageWithoutOrWithAnUnknownCommand) {
  // Usage shown because of a mistake goes to standard error with status 1; usage asked for with /?
  // goes to standard output with status 0.
  const TToolResult none = Run({});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_THAT(none.Err, HasSubstr("olm-reg query  KEY"));

  const TToolResult unknown = Run({"frobnicate", "HKCU\\x"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_THAT(unknown.Err, HasSubstr("Unknown command 'frobnicate'"));
  EXPECT_THAT(unknown.Err, HasSubstr("olm-reg import FILE"));

  EXPECT_THAT(RunOk({"/?"}), HasSubstr("olm-reg export KEY FILE"));
}

TEST_F(OlmRegTest, AddsAndQueriesValuesOfEveryType) {
  const std::string key = "HKCU\\Software\\Olm Test";
  EXPECT_EQ(RunOk({"add", key + "\\Sub"}), Done);
  // Without /t the type is REG_SZ, and without /d, as for "Empty" below, the data is an empty
  // text.
  EXPECT_EQ(RunOk({"add", key, "/v", "Text", "/d", "Привет, \"мир\" \\"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\bin"}), Done);
  // Type names are accepted in any case, and numbers may be decimal or hexadecimal with 0x. Here
  // 0x1F is 31 and is shown again as 0x1f.
  EXPECT_EQ(RunOk({"add", key, "/v", "Count", "/t", "reg_dword", "/d", "0x1F"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/v", "Max", "/t", "REG_DWORD", "/d", "4294967295"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/v", "Big", "/t", "REG_QWORD", "/d", "1099511627776"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff7A"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/ve", "/d", "default"}), Done);
  EXPECT_EQ(RunOk({"add", key, "/v", "Empty"}), Done);

  // The key is asked for in lower case. The root is printed in full and the rest as it was typed,
  // while the subkey "Sub" keeps its stored spelling. Values come in the order they were added,
  // and subkeys follow them although Sub was created first.
  EXPECT_EQ(RunOk({"query", "hkey_current_user\\software\\olm test"}),
            "\n"
            "HKEY_CURRENT_USER\\software\\olm test\n"
            "    Text    REG_SZ    Привет, \"мир\" \\\n"
            "    Path    REG_EXPAND_SZ    %HOME%\\bin\n"
            "    Count    REG_DWORD    0x1f\n"
            "    Max    REG_DWORD    0xffffffff\n"
            "    Big    REG_QWORD    0x10000000000\n"
            "    Blob    REG_BINARY    00FF7A\n"
            "    (Default)    REG_SZ    default\n"
            "    Empty    REG_SZ    \n"
            "\n"
            "HKEY_CURRENT_USER\\software\\olm test\\Sub\n");
  // The value is found as COUNT but printed under its stored name, and a query for one value ends
  // with an additional empty line.
  EXPECT_EQ(RunOk({"query", key, "/v", "COUNT"}),
            "\nHKEY_CURRENT_USER\\Software\\Olm Test\n    Count    REG_DWORD    0x1f\n\n");

  // What the tool wrote reads back typed through the accessor.
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Olm Test", false));
  EXPECT_EQ(reg.ReadString("Text"), "Привет, \"мир\" \\");
  EXPECT_EQ(reg.GetDataType("Path"), TRegDataType::ExpandString);
  EXPECT_EQ(reg.ReadInteger("Count"), 31);
  // 4294967295 is 0xffffffff, all 32 bits set, which a signed 32-bit read returns as -1.
  EXPECT_EQ(reg.ReadInteger("Max"), -1);
  EXPECT_EQ(reg.ReadInt64("Big"), 1099511627776);
  EXPECT_EQ(reg.ReadBinaryData("Blob"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
  // The empty name stands for the default value, the one written with /ve and listed as (Default).
  EXPECT_EQ(reg.ReadString(""), "default");
}

TEST_F(OlmRegTest, RecursiveQueryListsEveryKeyAndCanSearchAValueName) {
  RunOk({"add", "HKLM\\Soft\\A", "/v", "Type", "/t", "REG_DWORD", "/d", "1"});
  RunOk({"add", "HKLM\\Soft\\A\\B", "/v", "Other", "/d", "x"});
  RunOk({"add", "HKLM\\Soft\\C", "/v", "type", "/t", "REG_DWORD", "/d", "24"});
  // The hive of a root key is a file named after the root's full name inside the folder from the
  // environment variable.
  EXPECT_TRUE(fs::exists(FDir / "hives" / "HKEY_LOCAL_MACHINE.db"));

  // Soft was never added by itself: it came into being as the parent of A, and so it is listed
  // without values. Each key comes before its subkeys and a subtree is finished before the next
  // sibling, so A\B stands before C. The data 24 is shown as 0x18.
  EXPECT_EQ(RunOk({"query", "HKLM\\Soft", "/s"}),
            "\nHKEY_LOCAL_MACHINE\\Soft\n"
            "\nHKEY_LOCAL_MACHINE\\Soft\\A\n    Type    REG_DWORD    0x1\n"
            "\nHKEY_LOCAL_MACHINE\\Soft\\A\\B\n    Other    REG_SZ    x\n"
            "\nHKEY_LOCAL_MACHINE\\Soft\\C\n    type    REG_DWORD    0x18\n");
  // With both switches, keys that lack the value are left out and a count of the matches follows.
  // Type and type both match TYPE.
  EXPECT_EQ(RunOk({"query", "HKLM\\Soft", "/s", "/v", "TYPE"}),
            "\nHKEY_LOCAL_MACHINE\\Soft\\A\n    Type    REG_DWORD    0x1\n"
            "\nHKEY_LOCAL_MACHINE\\Soft\\C\n    type    REG_DWORD    0x18\n"
            "\nEnd of search: 2 match(es) found.\n");
  // The machine hive is not the user's.
  EXPECT_EQ(Run({"query", "HKCU\\Soft"}).Err, NotFound);
}

TEST_F(OlmRegTest, AsksBeforeOverwritingOrDeletingUnlessForced) {
  const std::string key = "HKCU\\Software\\Ask";
  RunOk({"add", key, "/v", "V", "/d", "old"});

  // The stored name is V, so finding it as v shows that the clash is detected regardless of case;
  // the question repeats the name as typed.
  const TToolResult declined = Run({"add", key, "/v", "v", "/d", "new"}, "no\n");
  EXPECT_EQ(declined.ExitCode, 1);
  EXPECT_THAT(declined.Out, HasSubstr("Value v exists, overwrite (Yes/No)?"));
  EXPECT_THAT(declined.Err, HasSubstr("cancelled"));
  EXPECT_EQ(Run({"add", key, "/v", "V", "/d", "new"}).ExitCode, 1);  // no answer at all
  EXPECT_THAT(RunOk({"query", key, "/v", "V"}), HasSubstr("REG_SZ    old"));

  // The question and the success line share standard output, so the test looks for a part of it,
  // not for equality.
  EXPECT_THAT(RunOk({"add", key, "/v", "V", "/d", "asked"}, "Yes\n"), HasSubstr(Done));
  EXPECT_THAT(RunOk({"query", key, "/v", "V"}), HasSubstr("REG_SZ    asked"));
  // The input is empty here, so the run could not succeed if /f still led to a question.
  RunOk({"add", key, "/v", "V", "/d", "forced", "/f"});
  EXPECT_THAT(RunOk({"query", key, "/v", "V"}), HasSubstr("REG_SZ    forced"));

  // Both an explicit refusal and a missing answer cancel a deletion, for a single value as for a
  // whole key. The query that follows proves that nothing was removed.
  EXPECT_EQ(Run({"delete", key, "/v", "V"}, "n\n").ExitCode, 1);
  EXPECT_EQ(Run({"delete", key}).ExitCode, 1);
  EXPECT_THAT(RunOk({"query", key, "/v", "V"}), HasSubstr("forced"));
  EXPECT_THAT(RunOk({"delete", key, "/v", "v"}, "y\n"), HasSubstr(Done));
  EXPECT_EQ(Run({"query", key, "/v", "V"}).Err, NotFound);
}

TEST_F(OlmRegTest, DeletesKeysRecursivelyAndSingleValues) {
  RunOk({"add", "HKCU\\Del\\A\\B", "/v", "x", "/d", "1"});
  RunOk({"add", "HKCU\\Del\\A", "/v", "y", "/d", "2"});
  RunOk({"add", "HKCU\\Del\\A", "/ve", "/d", "3"});
  // Removing the default value leaves the key, its other value and its subkey in place.
  EXPECT_EQ(RunOk({"delete", "HKCU\\Del\\A", "/ve", "/f"}), Done);
  EXPECT_EQ(RunOk({"query", "HKCU\\Del\\A"}),
            "\nHKEY_CURRENT_USER\\Del\\A\n    y    REG_SZ    2\n\nHKEY_CURRENT_USER\\Del\\A\\B\n");
  // Deleting a key takes its subkey B along and ignores case, but the parent Del stays, now empty.
  EXPECT_EQ(RunOk({"delete", "HKCU\\del\\a", "/f"}), Done);
  EXPECT_EQ(RunOk({"query", "HKCU\\Del"}), "\nHKEY_CURRENT_USER\\Del\n");
  // The /f switch suppresses the question, not the error for a key that is already gone.
  EXPECT_EQ(Run({"delete", "HKCU\\Del\\A", "/f"}).Err, NotFound);
}

// UTF-8 text as UTF-16LE, as Windows' registry editor writes its files.
std::string ToUtf16le(const std::string& text) {
  // Expects well-formed UTF-8 and adds no byte-order mark; callers put FF FE in front themselves.
  std::string utf16;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence, and the shifted mask keeps its payload bits.
    // For the bytes D0 9F the length is 2 and the mask 0x1F, which leaves 0x10; shifting by six
    // and adding 0x1F from the second byte gives 0x41F.
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    // Writes the low byte first, so 0x41F becomes 1F 04.
    const auto unit = [&](std::uint32_t u) {
      utf16 += static_cast<char>(u & 0xFF);
      utf16 += static_cast<char>(u >> 8);
    };
    // Code points above 0xFFFF need a surrogate pair. For U+1F600 the rest after subtracting
    // 0x10000 is 0xF600: its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return utf16;
}

// Fills \RoundTrip with every type and the awkward cases of the file format.
void FillRoundTripKey() {
  // No root is set, and the tests read the result back under the current user's root. An ASSERT
  // that fails in this helper ends the helper, not the test that called it.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\RoundTrip", true));
  reg.WriteString("", "значение по умолчанию");
  reg.WriteString("Quote \" and \\ in name", "C:\\Path\\ \"quoted\" ✓");
  reg.WriteString("Empty", "");
  reg.WriteString("Lines", "first\r\nsecond\ttab");
  reg.WriteString("Имя", "Текст \xF0\x9F\x98\x80");
  reg.WriteExpandString("Expand", "%USERPROFILE%\\Документы");
  reg.WriteExpandString("EmptyExpand", "");
  reg.WriteInteger("Zero", 0);
  reg.WriteInteger("Minus", -2);
  reg.WriteInt64("Q", -1234567890123456789);
  reg.WriteBinaryData("NoBytes", nullptr, 0);
  // Since 7 and 256 have no common factor, the first 256 elements take each byte value once. At
  // 300 bytes the value is also far too long for one line, so the export has to wrap it.
  std::vector<std::uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  reg.WriteBinaryData("Long", bytes.data(), bytes.size());
  reg.WriteFloat("Float", 2.5);
  // A key without values must survive the export too, although no value line would reveal its
  // loss.
  ASSERT_TRUE(reg.OpenKey("\\RoundTrip\\Пустой ключ", true));
  ASSERT_TRUE(reg.OpenKey("\\RoundTrip\\Sub [1]\\Deeper", true));
  reg.WriteInteger("@", 1);  // a value really named "@", not the default
}

TEST_F(OlmRegTest, ExportDeleteImportRestoresEveryTypeAndName) {
  FillRoundTripKey();
  // Taken before the export, as the reference for both imports below.
  const std::string before = Dump(TRootKey::CurrentUser, "RoundTrip");
  const std::string file = (FDir / "export.reg").string();
  EXPECT_EQ(RunOk({"export", "HKCU\\RoundTrip", file}), Done);

  const std::string text = ReadFile(file);
  EXPECT_TRUE(
      text.starts_with("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\RoundTrip]\n"));
  EXPECT_THAT(text, HasSubstr("\n@=\"значение по умолчанию\"\n"));
  // Quotes and backslashes are escaped with a backslash in the name as well as in the data.
  EXPECT_THAT(text,
              HasSubstr("\n\"Quote \\\" and \\\\ in name\"=\"C:\\\\Path\\\\ \\\"quoted\\\" ✓\"\n"));
  // -2 is stored as its 32-bit pattern, fffffffe.
  EXPECT_THAT(text, HasSubstr("\n\"Minus\"=dword:fffffffe\n"));
  // A 64-bit number is written as eight bytes, lowest first, so the last byte ee holds the sign
  // bit.
  EXPECT_THAT(text, HasSubstr("\n\"Q\"=hex(b):eb,7e,16,82,0b,ef,dd,ee\n"));
  // An empty expandable text still has its two-byte terminator, whereas the empty binary value
  // below has no bytes at all.
  EXPECT_THAT(text, HasSubstr("\n\"EmptyExpand\"=hex(2):00,00\n"));
  EXPECT_THAT(text, HasSubstr("\n\"NoBytes\"=hex:\n"));
  // A line break cannot stand inside a quoted text, so this string is exported as the bytes of its
  // UTF-16LE form, beginning with 66,00 for "f".
  EXPECT_THAT(text, HasSubstr("\n\"Lines\"=hex(1):66,00,"));
  // The quotes tell a value named "@" from the default value, which is written as a bare @.
  EXPECT_THAT(
      text, HasSubstr("\n[HKEY_CURRENT_USER\\RoundTrip\\Sub [1]\\Deeper]\n\"@\"=dword:00000001\n"));
  // size() counts bytes, so a Cyrillic letter in a name or a text uses two of the 80.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // With the key gone, whatever the later dump shows must have come from the file.
  EXPECT_EQ(RunOk({"delete", "HKCU\\RoundTrip", "/f"}), Done);
  EXPECT_EQ(Run({"query", "HKCU\\RoundTrip"}).Err, NotFound);
  EXPECT_EQ(RunOk({"import", file}), Done);
  EXPECT_EQ(Dump(TRootKey::CurrentUser, "RoundTrip"), before);

  // The same file in UTF-16LE with a byte-order mark, imported into a clean hive.
  const std::string utf16 = "\xFF\xFE" + ToUtf16le(text);
  WriteFile(FDir / "utf16.reg", utf16);
  // Cleared again, so the UTF-16 import cannot pass on what the first import restored.
  RunOk({"delete", "HKCU\\RoundTrip", "/f"});
  EXPECT_EQ(RunOk({"import", (FDir / "utf16.reg").string()}), Done);
  EXPECT_EQ(Dump(TRootKey::CurrentUser, "RoundTrip"), before);
}

TEST_F(OlmRegTest, ImportsHandWrittenFilesWithDeletionsAndContinuedLines) {
  // Old has a subkey, so the section that deletes it must remove a whole tree, and "drop" gives
  // the value deletion something to remove.
  RunOk({"add", "HKLM\\Old\\Gone", "/v", "x", "/d", "1"});
  RunOk({"add", "HKLM\\Keep", "/v", "drop", "/d", "1"});
  // Covers forms that the tool's own exports do not show here: a UTF-8 byte-order mark, a comment,
  // a minus sign that deletes a key or a value, spaces around the equals sign, hex(4) for a number
  // and an upper-case DWORD. The trailing backslash joins the next line to the "Wrapped" bytes.
  WriteFile(FDir / "hand.reg",
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; machine settings\r\n"
            "[-HKEY_LOCAL_MACHINE\\Old]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Keep]\r\n"
            "\"drop\"=-\r\n"
            "\"Wrapped\"=hex:01,02,\\\r\n"
            "  03,04\r\n"
            "\"Dword\" = hex(4):0a,00,00,00\r\n"
            "\"Upper\"=DWORD:0000FFFF\r\n"
            "@=\"x\"\r\n");
  EXPECT_EQ(RunOk({"import", (FDir / "hand.reg").string()}), Done);
  EXPECT_EQ(Run({"query", "HKLM\\Old"}).Err, NotFound);
  // The bytes 0a,00,00,00 are read lowest first and give 0xa. The values stand in file order, and
  // "drop" is no longer among them.
  EXPECT_EQ(RunOk({"query", "HKLM\\Keep"}),
            "\nHKEY_LOCAL_MACHINE\\Keep\n"
            "    Wrapped    REG_BINARY    01020304\n"
            "    Dword    REG_DWORD    0xa\n"
            "    Upper    REG_DWORD    0xffff\n"
            "    (Default)    REG_SZ    x\n");
}

// ---------------------------------------------------------------------------------
// Files written by Windows' registry editor

// One value as such a file holds it, the query line it gives and the line an export
// writes for it (continued lines joined; the file's own line when empty).
struct TWindowsValue {
  std::string Line;
  // Without the indent of four spaces and the line end, which the test adds.
  std::string Query;
  std::string Exported;
};

// One table feeds the imported file, the expected query and the expected export, so a new row is
// tested in all three directions. The rows go into one key and need distinct names.
const std::vector<TWindowsValue>& WindowsValues() {
  // In a hex(7) list every string ends with 00,00 and one more 00,00 ends the list; a query joins
  // the strings with \0. Numbers in hex(4) and hex(b) start with the lowest byte, so 2a,00,00,01
  // is 0x100002a, while hex(5) starts with the highest, so 00,00,01,2a is 0x12a. A REG_QWORD of
  // the wrong length is shown as plain bytes. The number in the brackets is hexadecimal: hex(20)
  // is type 0x20, which is 32.
  static const std::vector<TWindowsValue> values = {
      {"@=\"default\"", "(Default)    REG_SZ    default", ""},
      {"\"Text\"=\"Путь \\\\ \\\"x\\\"\"", "Text    REG_SZ    Путь \\ \"x\"", ""},
      {"\"Multi\"=hex(7):61,00,62,00,00,00,1f,04,40,04,38,04,32,04,35,04,42,04,00,00,00,00",
       "Multi    REG_MULTI_SZ    ab\\0Привет", ""},
      {"\"Long\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,74,00,68,00,72,\\\r\n"
       "  00,65,00,65,00,00,00,00,00",
       "Long    REG_MULTI_SZ    one\\0two\\0three",
       "\"Long\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,74,00,68,00,72,"
       "00,65,00,65,00,00,00,00,00"},
      {"\"NoStrings\"=hex(7):00,00", "NoStrings    REG_MULTI_SZ    ", ""},
      {"\"Expand\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00",
       "Expand    REG_EXPAND_SZ    %PATH%", ""},
      {"\"None\"=hex(0):", "None    REG_NONE    ", ""},
      {"\"NoneBytes\"=hex(0):01,00", "NoneBytes    REG_NONE    0100", ""},
      {"\"Dword\"=dword:0000002a", "Dword    REG_DWORD    0x2a", ""},
      {"\"Dword4\"=hex(4):2a,00,00,01", "Dword4    REG_DWORD    0x100002a",
       "\"Dword4\"=dword:0100002a"},
      {"\"BigEndian\"=hex(5):00,00,01,2a", "BigEndian    REG_DWORD_BIG_ENDIAN    0x12a", ""},
      {"\"Qword\"=hex(b):2a,00,00,00,00,00,00,01", "Qword    REG_QWORD    0x10000000000002a", ""},
      {"\"ShortQword\"=hex(b):01,02", "ShortQword    REG_QWORD    0102", ""},
      {"\"Type20\"=hex(20):de,ad,be,ef", "Type20    REG_UNKNOWN(0x20)    DEADBEEF", ""},
      {"\"Resources\"=hex(8):01,00", "Resources    REG_RESOURCE_LIST    0100", ""},
      {"\"Binary\"=hex:00,ff", "Binary    REG_BINARY    00FF", ""},
      {"\"Binary3\"=hex(3):01", "Binary3    REG_BINARY    01", "\"Binary3\"=hex:01"},
  };
  return values;
}

// The value lines of an exported file, continued lines joined.
std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  bool continued = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The carriage return goes first, or it would hide a backslash at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.pop_back();
    // The indent of a continued line is dropped, so "01,02,\" followed by "  03,04" becomes
    // "01,02,03,04".
    if (continued)
      lines.back() += line.substr(line.find_first_not_of(' '));
    else
      lines.push_back(line);
    // Set after the line has been handled, because the backslash concerns the next line.
    continued = continues;
  }
  return lines;
}

TEST_F(OlmRegTest, FilesOfWindowsRegistryEditorRoundTripEveryValueType) {
  // Written in full because the query prints the key as it was typed, and the expected heading is
  // built from this string.
  const std::string key = "HKEY_CURRENT_USER\\Software\\Ключ";
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n";
  std::string query = "\n" + key + "\n";
  // File and expected output grow in the same order, which works because a query lists values in
  // the order they were written.
  for (const TWindowsValue& value : WindowsValues()) {
    text += value.Line + "\r\n";
    query += "    " + value.Query + "\n";
  }
  text += "\r\n";
  // As Windows writes it: UTF-16LE with a byte-order mark; and the same text in UTF-8.
  const struct {
    const char* Label;
    std::string Bytes;
  } files[] = {{"UTF-16LE", "\xFF\xFE" + ToUtf16le(text)}, {"UTF-8", text}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.Label);
    // Uses Run because the first pass has nothing to delete and fails, which is fine here.
    Run({"delete", "HKCU\\Software", "/f"});  // what the other encoding left
    WriteFile(FDir / "windows.reg", file.Bytes);
    EXPECT_EQ(RunOk({"import", (FDir / "windows.reg").string()}), Done);
    EXPECT_EQ(RunOk({"query", key}), query);

    const std::string exported = (FDir / "exported.reg").string();
    // The second pass finds the export of the first in place, and /y lets the tool replace it
    // without a question.
    RunOk({"export", key, exported, "/y"});
    const std::vector<std::string> lines = LogicalLines(ReadFile(exported));
    for (const TWindowsValue& value : WindowsValues()) {
      // An empty Exported means that the line must come back unchanged, once its continuations are
      // joined.
      const std::string expected =
          value.Exported.empty() ? LogicalLines(value.Line).front() : value.Exported;
      // Checks presence only, not order or surplus lines; the query after the second import
      // compares the full content.
      EXPECT_THAT(lines, ::testing::Contains(expected));
    }
    // The second half of the round trip: the tool's own export alone must give the same query
    // output.
    RunOk({"delete", key, "/f"});
    RunOk({"import", exported});
    EXPECT_EQ(RunOk({"query", key}), query);
  }

  // What programs read from the imported values.
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Ключ", false));
  EXPECT_THAT(reg.ReadMultiString("Multi"), ::testing::ElementsAre("ab", "Привет"));
  // Read as a single text, the strings of a list are joined by line feeds, unlike the \0 of the
  // query output.
  EXPECT_EQ(reg.ReadString("Multi"), "ab\nПривет");
  EXPECT_EQ(reg.ReadString("Expand"), "%PATH%");
  EXPECT_EQ(reg.ReadInteger("Dword4"), 0x100002a);
  EXPECT_EQ(reg.ReadInt64("Qword"), 0x10000000000002a);
  // A type number outside the common ones is kept as it is and reaches the program through the
  // enum.
  EXPECT_EQ(reg.GetDataType("Type20"), static_cast<TRegDataType>(0x20));
}

TEST_F(OlmRegTest, ReadsRegedit4FilesInTheAnsiCodePage) {
  // Windows-1251 bytes: "Путь", "Имя", "Привет".
  const std::string ansi =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Old]\r\n"
      "\"Text\"=\"\xCF\xF3\xF2\xFC\"\r\n"
      "\"\xC8\xEC\xFF\"=dword:00000001\r\n"
      "\"Expand\"=hex(2):25,50,41,54,48,25,00\r\n"
      "\"Multi\"=hex(7):61,62,00,cf,f0,e8,e2,e5,f2,00,00\r\n";
  // In this older format hex(2) and hex(7) hold one byte per character, so a terminator is a
  // single 00 and the byte cf alone is the letter that UTF-16LE writes as 1f,04. Nothing in the
  // file names the code page.
  WriteFile(FDir / "old.reg", ansi);
  EXPECT_EQ(RunOk({"import", (FDir / "old.reg").string()}), Done);
  const std::string query =
      "\nHKEY_CURRENT_USER\\Old\n"
      "    Text    REG_SZ    Путь\n"
      "    Имя    REG_DWORD    0x1\n"
      "    Expand    REG_EXPAND_SZ    %PATH%\n"
      "    Multi    REG_MULTI_SZ    ab\\0Привет\n";
  EXPECT_EQ(RunOk({"query", "HKCU\\Old"}), query);

  // Exported in the current format, the texts in UTF-16LE; the same meaning again.
  const std::string exported = (FDir / "new.reg").string();
  RunOk({"export", "HKCU\\Old", exported});
  const std::vector<std::string> lines = LogicalLines(ReadFile(exported));
  EXPECT_EQ(lines.front(), "Windows Registry Editor Version 5.00");
  // The seven bytes of the imported value have become fourteen, two for each character and for the
  // terminator.
  EXPECT_THAT(lines, ::testing::Contains("\"Expand\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00"));
  EXPECT_THAT(lines, ::testing::Contains("\"Multi\"=hex(7):61,00,62,00,00,00,1f,04,40,04,38,04,32,"
                                         "04,35,04,42,04,00,00,00,00"));
  RunOk({"delete", "HKCU\\Old", "/f"});
  RunOk({"import", exported});
  EXPECT_EQ(RunOk({"query", "HKCU\\Old"}), query);

  // A REGEDIT4 file written on this system in UTF-8 is taken as it is.
  WriteFile(FDir / "utf8.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Old]\n\"Text\"=\"Дом\"\n");
  // The import replaces the existing Text without asking, although the same change through "add"
  // would need /f or an answer.
  RunOk({"import", (FDir / "utf8.reg").string()});
  EXPECT_THAT(RunOk({"query", "HKCU\\Old", "/v", "Text"}), HasSubstr("REG_SZ    Дом\n"));
}

TEST_F(OlmRegTest, AddsMultiStringsWithTheSeparatorsOfTheWindowsTool) {
  const std::string key = "HKCU\\Multi";
  // The separator is the two characters backslash and zero. One at the end closes the last string
  // and adds no empty one, so the list has three strings.
  RunOk({"add", key, "/v", "Zero", "/t", "REG_MULTI_SZ", "/d", "a\\0Б\\0c\\0"});
  // With /s the default separator loses its meaning, so x\0y stays one string. The query output
  // looks like three strings; the accessor check below shows that there are two.
  RunOk({"add", key, "/v", "Hash", "/t", "reg_multi_sz", "/s", "#", "/d", "x\\0y#z"});
  // Empty data makes a list without strings, not a list with one empty string.
  RunOk({"add", key, "/v", "Empty", "/t", "REG_MULTI_SZ", "/d", ""});
  RunOk({"add", key, "/v", "Big", "/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x01020304"});
  // This name is another spelling of REG_DWORD, and the query shows it as such.
  RunOk({"add", key, "/v", "Little", "/t", "REG_DWORD_LITTLE_ENDIAN", "/d", "5"});
  RunOk({"add", key, "/v", "None", "/t", "REG_NONE", "/d", "00ff"});
  EXPECT_EQ(RunOk({"query", key}),
            "\nHKEY_CURRENT_USER\\Multi\n"
            "    Zero    REG_MULTI_SZ    a\\0Б\\0c\n"
            "    Hash    REG_MULTI_SZ    x\\0y\\0z\n"
            "    Empty    REG_MULTI_SZ    \n"
            "    Big    REG_DWORD_BIG_ENDIAN    0x1020304\n"
            "    Little    REG_DWORD    0x5\n"
            "    None    REG_NONE    00FF\n");
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey("\\Multi", false));
  EXPECT_THAT(reg.ReadMultiString("Zero"), ::testing::ElementsAre("a", "Б", "c"));
  EXPECT_THAT(reg.ReadMultiString("Hash"), ::testing::ElementsAre("x\\0y", "z"));
  EXPECT_TRUE(reg.ReadMultiString("Empty").empty());
  // The raw data has the highest byte first, the order that makes this type differ from REG_DWORD.
  EXPECT_EQ(reg.ReadRawValue("Big")->Data, "\x01\x02\x03\x04");
}

// A failed run: status 1, the message on standard error, no success line.
void ExpectFailure(const TToolResult& result, const std::string& message) {
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_THAT(result.Err, HasSubstr("ERROR: "));
  EXPECT_THAT(result.Err, HasSubstr(message));
  EXPECT_THAT(result.Out, Not(HasSubstr("completed successfully")));
}

TEST_F(OlmRegTest, RejectsBadCommandLinesWithAClearMessage) {
  // Gives the cases about value names and switches a key that exists, so they fail for their own
  // reason and not for a missing key.
  RunOk({"add", "HKCU\\Exists", "/v", "v", "/d", "1"});
  // Builds the command for the cases that differ only in type and data.
  const auto addValue = [](const char* type, const char* data) {
    return std::vector<std::string>{"add", "HKCU\\x", "/v", "v", "/t", type, "/d", data};
  };
  // Several cases sit just past a limit: 4294967296 and 0x100000000 are one more than 32 bits can
  // hold, and a name of 256 characters is one over the allowed 255. "abc" has three hex digits,
  // which do not make whole bytes. A separator at the end of a list is accepted, but two in a row
  // leave an empty string between them and are refused.
  const struct {
    const char* Label;
    std::vector<std::string> Args;
    const char* Message;
  } cases[] = {
      {"unknown root", {"query", "HKCR\\Software"}, "must begin with HKCU"},
      {"remote key", {"add", "\\\\host\\HKLM\\x"}, "must begin with HKCU"},
      {"bad type", addValue("REG_LINK", "a"), "Unsupported type 'REG_LINK'"},
      {"empty string in a list", addValue("REG_MULTI_SZ", "a\\0\\0b"), "a string of it is empty"},
      {"separator of a text",
       {"add", "HKCU\\x", "/v", "v", "/s", "#", "/d", "a#b"},
       "/s is valid only with /t REG_MULTI_SZ"},
      {"long separator",
       {"add", "HKCU\\x", "/v", "v", "/t", "REG_MULTI_SZ", "/s", "##", "/d", "a##b"},
       "a single character"},
      {"odd none", addValue("REG_NONE", "abc"), "Invalid REG_NONE data"},
      {"big-endian too big", addValue("REG_DWORD_BIG_ENDIAN", "0x100000000"),
       "Invalid REG_DWORD_BIG_ENDIAN data"},
      {"dword too big", addValue("REG_DWORD", "4294967296"), "Invalid REG_DWORD data"},
      {"dword not a number", addValue("REG_DWORD", "12abc"), "Invalid REG_DWORD data"},
      {"negative qword", addValue("REG_QWORD", "-1"), "Invalid REG_QWORD data"},
      {"odd binary", addValue("REG_BINARY", "abc"), "Invalid REG_BINARY data"},
      {"bad key name", {"add", "HKCU\\" + std::string(256, 'k')}, "longer than 255"},
      {"missing key", {"query", "HKCU\\Missing"}, "unable to find"},
      {"missing value", {"query", "HKCU\\Exists", "/v", "nope"}, "unable to find"},
      {"delete missing", {"delete", "HKCU\\Missing", "/f"}, "unable to find"},
      {"delete root", {"delete", "HKCU", "/f"}, "root key cannot be deleted"},
      {"export missing", {"export", "HKCU\\Missing", "x.reg"}, "unable to find"},
      {"no key", {"query"}, "Missing KEY"},
      {"no value name", {"query", "HKCU\\Exists", "/v"}, "needs a value"},
      {"two names", {"query", "HKCU\\Exists", "/v", "a", "/ve"}, "only one of /v and /ve"},
      {"foreign switch", {"import", "x.reg", "/f"}, "not valid for 'import'"},
      {"missing file", {"import", "/nonexistent/x.reg"}, "Cannot read '/nonexistent/x.reg'"},
  };
  for (const auto& c : cases) {
    // Names the case in the message of any check that fails in this pass.
    SCOPED_TRACE(c.Label);
    ExpectFailure(Run(c.Args), c.Message);
  }
  // The rejected "add" commands must not have created their key as a side effect.
  EXPECT_EQ(Run({"query", "HKCU\\x"}).Err, NotFound);
}

TEST_F(OlmRegTest, RejectsMalformedFilesWithoutChangingAnything) {
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Imported]\n";
  // In "bad dword" a correct value precedes the wrong one, which would reveal an import that
  // writes as it reads. The bytes 00,d8 form half of a surrogate pair with no partner, 61,00,00 is
  // an odd number of bytes for two-byte units, and in C3 28 the second byte cannot continue the
  // sequence.
  const struct {
    const char* Label;
    std::string File;
    const char* Message;
  } cases[] = {
      {"bad header", "REGEDIT5\n\n[HKEY_CURRENT_USER\\x]\n", "line 1: the file does not begin"},
      {"bad dword", header + "\"a\"=dword:12345678\n\"b\"=dword:1g\n", "line 5: dword:"},
      {"open quote", header + "\"a\"=\"text\n", "line 4: a quoted text has no closing quote"},
      {"value first", "Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n",
       "line 2: a value stands before the first key section"},
      {"odd multi string", header + "\"m\"=hex(7):61,00,00\n",
       "line 4: the text is not valid UTF-16LE"},
      {"bad type number", header + "\"m\"=hex(1x):00\n", "line 4: unknown value data \"hex(1x)\""},
      {"type number too long", header + "\"m\"=hex(123456789):00\n",
       "line 4: unknown value data"},
      {"bad byte", header + "\"b\"=hex:01,2x\n", "line 4: \"2x\" is not a hexadecimal byte"},
      {"bad root", "Windows Registry Editor Version 5.00\n[HKEY_USERS\\x]\n",
       "line 2: Invalid key name"},
      {"bad utf16", header + "\"s\"=hex(1):00,d8,00,00\n",
       "line 4: the text is not valid UTF-16LE"},
      {"bad utf8", header + "\"s\"=\"\xC3\x28\"\n",
       "line 4: Failed to set data for 's': the text is not valid UTF-8"},
  };
  const std::string file = (FDir / "bad.reg").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    WriteFile(file, c.File);
    // The message starts with the file name as it was given, then the line number and the reason.
    ExpectFailure(Run({"import", file}), std::string(file) + ", " + c.Message);
  }
  // Sections before the fault were not written either.
  EXPECT_EQ(Run({"query", "HKCU\\Imported"}).Err, NotFound);
}

TEST_F(OlmRegTest, TwoImportsRunningAtOnceLoseNothing) {
  // Enough values to make it likely that the two processes overlap.
  constexpr int Count = 100;
  std::vector<std::string> files;
  // Both files write to the same key under different names, so an import that saved over the
  // other's work would leave fewer than 200 values.
  for (const std::string tag : {"a", "b"}) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Both]\n";
    for (int i = 0; i < Count; ++i) {
      char dword[16];
      // Each value is derived from its index, which lets the final loop compute it again. The
      // largest, 99 * 4099 = 405801, is written as 00063129; eight digits and the terminator fit
      // in the buffer.
      std::snprintf(dword, sizeof dword, "%08x", i * 4099);
      text += "\"" + tag + std::to_string(i) + "\"=dword:" + dword + "\n";
    }
    files.push_back((FDir / (tag + ".reg")).string());
    WriteFile(files.back(), text);
  }
  // The constructors have started both processes before the loop below waits for either of them.
  TToolRun first(FDir.Path(), {"import", files[0]}, "");
  TToolRun second(FDir.Path(), {"import", files[1]}, "");
  for (TToolRun* run : {&first, &second}) {
    const TToolResult result = run->Wait();
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
  }
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey("\\Both", false));
  // The count shows that no name was lost, and the loop after it that each name kept its own
  // number.
  EXPECT_EQ(reg.GetValueNames().size(), 2u * Count);
  for (const std::string tag : {"a", "b"})
    for (int i = 0; i < Count; ++i) EXPECT_EQ(reg.ReadInteger(tag + std::to_string(i)), i * 4099);
}

}  // namespace
}  // namespace olm::platform
