/*
 * Tests the registry class against real hive files: typed values, names and paths, deleting and
 * copying keys, hive location and file modes, and two processes writing at once. The fixture
 * points the hive folder at a temporary directory, so the tests share no keys. A typical test
 * opens a key, which becomes the current key of that object, writes values into it and reads them
 * back, often through a second object that sees just what reached the file. Failures are checked
 * by comparing the text of the raised exception.
 */
#include "platform/registry.h"
#include "platform/posix/registry_hive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;
using olm::test::TScopedEnv;
using olm::test::TTempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets hives of its own.
class RegistryTest : public ::testing::Test {
 protected:
  // Must be declared before FHives, which reads the path while it is constructed. Destruction runs
  // in reverse, so the override ends before the folder goes.
  TTempDir FDir;
  TScopedEnv FHives{"OLM_REGISTRY_DIR", FDir.Path().string()};

  // Lets a test inspect a hive file, or plant one of its own, without going through TRegistry.
  fs::path HivePath(TRootKey root = TRootKey::CurrentUser) const {
    return FDir / (std::string(RootKeyName(root)) + ".db");
  }
};


// ---------------------------------------------------------------------------------
// Typed values

struct TTypedCase {
  const char* Name;
  TRegDataType Type;
  // The number of stored bytes that GetDataSize has to report, not a count of characters or items.
  std::size_t Size;
  // Write and Check take the registry as a parameter because they run on different objects.
  std::function<void(TRegistry&, const char*)> Write;
  std::function<void(TRegistry&, const char*)> Check;
};

std::vector<TTypedCase> TypedCases() {
  // Zero bytes at the front and in the middle would cut the data short if it were handled as a C
  // string.
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x10, 0x00, 0x7F};
  // 70000 is above 65535, so a length kept in 16 bits would show up as a wrong size.
  const std::vector<std::uint8_t> large(70000, 0xAB);
  // Mixes two-, three- and four-byte UTF-8 sequences with a backslash, a quote and control
  // characters, which values may hold although names may not.
  const std::string text = "Привет, мир ✓ \xF0\x9F\x98\x80 \\ \" \t\nend";
  using R = TRegistry&;
  using N = const char*;
  // The lambdas capture their data by value, since the locals above are gone by the time they run.
  // Strings are stored without a terminator, so a, NUL, b takes 3 bytes. A list stores a NUL after
  // each item and one more at the end: "a" takes 2, "Путь" 8 + 1, "%HOME%" 6 + 1, and with the
  // final NUL that makes 19. An empty list is that final NUL alone.
  return {
      {"Zero", TRegDataType::Integer, 4, [](R r, N n) { r.WriteInteger(n, 0); },
       [](R r, N n) { EXPECT_EQ(r.ReadInteger(n), 0); }},
      {"MinInt", TRegDataType::Integer, 4,
       [](R r, N n) { r.WriteInteger(n, std::numeric_limits<std::int32_t>::min()); },
       [](R r, N n) { EXPECT_EQ(r.ReadInteger(n), std::numeric_limits<std::int32_t>::min()); }},
      {"MinusOne", TRegDataType::Integer, 4, [](R r, N n) { r.WriteInteger(n, -1); },
       [](R r, N n) { EXPECT_EQ(r.ReadInteger(n), -1); }},
      {"True", TRegDataType::Integer, 4, [](R r, N n) { r.WriteBool(n, true); },
       [](R r, N n) {
         EXPECT_TRUE(r.ReadBool(n));
         // A bool has no type of its own: it is stored as a 4-byte integer, with true as 1.
         EXPECT_EQ(r.ReadInteger(n), 1);
       }},
      {"False", TRegDataType::Integer, 4, [](R r, N n) { r.WriteBool(n, false); },
       [](R r, N n) { EXPECT_FALSE(r.ReadBool(n)); }},
      {"Big", TRegDataType::Int64, 8,
       [](R r, N n) { r.WriteInt64(n, std::numeric_limits<std::int64_t>::min() + 5); },
       [](R r, N n) { EXPECT_EQ(r.ReadInt64(n), std::numeric_limits<std::int64_t>::min() + 5); }},
      {"Empty", TRegDataType::String, 0, [](R r, N n) { r.WriteString(n, ""); },
       [](R r, N n) { EXPECT_EQ(r.ReadString(n), ""); }},
      {"Text", TRegDataType::String, text.size(), [text](R r, N n) { r.WriteString(n, text); },
       [text](R r, N n) { EXPECT_EQ(r.ReadString(n), text); }},
      {"Nul", TRegDataType::String, 3, [](R r, N n) { r.WriteString(n, std::string("a\0b", 3)); },
       [](R r, N n) { EXPECT_EQ(r.ReadString(n), std::string("a\0b", 3)); }},
      {"Expand", TRegDataType::ExpandString, 10,
       [](R r, N n) { r.WriteExpandString(n, "%HOME%\\bin"); },
       [](R r, N n) { EXPECT_EQ(r.ReadString(n), "%HOME%\\bin"); }},
      {"Float", TRegDataType::Binary, 8, [](R r, N n) { r.WriteFloat(n, -1234.5625); },
       [](R r, N n) { EXPECT_EQ(r.ReadFloat(n), -1234.5625); }},
      {"NaN", TRegDataType::Binary, 8,
       [](R r, N n) { r.WriteFloat(n, std::numeric_limits<double>::quiet_NaN()); },
       [](R r, N n) { EXPECT_TRUE(std::isnan(r.ReadFloat(n))); }},
      {"Stamp", TRegDataType::Binary, 8, [](R r, N n) { r.WriteDateTime(n, 46005.75); },
       [](R r, N n) {
         EXPECT_EQ(r.ReadDateTime(n), 46005.75);
         // The value is stored as the eight bytes of its double, lowest byte first: 46005.75 is
         // 0x40E676B800000000.
         EXPECT_EQ(r.ReadBinaryData(n),
                   (std::vector<std::uint8_t>{0, 0, 0, 0, 0xB8, 0x76, 0xE6, 0x40}));
       }},
      {"Bytes", TRegDataType::Binary, bytes.size(),
       [bytes](R r, N n) { r.WriteBinaryData(n, bytes.data(), bytes.size()); },
       [bytes](R r, N n) {
         EXPECT_EQ(r.ReadBinaryData(n), bytes);
         std::uint8_t buffer[5] = {};
         // This overload fills the caller's buffer and returns the number of bytes copied; a
         // buffer of exactly the data's size is enough.
         EXPECT_EQ(r.ReadBinaryData(n, buffer, sizeof buffer), 5u);
         EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), bytes);
       }},
      {"NoBytes", TRegDataType::Binary, 0, [](R r, N n) { r.WriteBinaryData(n, nullptr, 0); },
       [](R r, N n) { EXPECT_TRUE(r.ReadBinaryData(n).empty()); }},
      {"Large", TRegDataType::Binary, large.size(),
       [large](R r, N n) { r.WriteBinaryData(n, large.data(), large.size()); },
       [large](R r, N n) { EXPECT_EQ(r.ReadBinaryData(n), large); }},
      {"Multi", TRegDataType::MultiString, 19,
       [](R r, N n) { r.WriteMultiString(n, {"a", "Путь", "%HOME%"}); },
       [](R r, N n) {
         EXPECT_THAT(r.ReadMultiString(n), ElementsAre("a", "Путь", "%HOME%"));
         EXPECT_EQ(r.ReadString(n), "a\nПуть\n%HOME%");  // for readers expecting a text
       }},
      {"NoStrings", TRegDataType::MultiString, 1, [](R r, N n) { r.WriteMultiString(n, {}); },
       [](R r, N n) {
         EXPECT_TRUE(r.ReadMultiString(n).empty());
         EXPECT_EQ(r.ReadString(n), "");
       }},
      {"BigEndian", TRegDataType::BigEndianInteger, 4,
       [](R r, N n) {
         // Raw writes keep the bytes as given, and reading them back must not swap them.
         r.WriteRawValue(n, TRegDataType::BigEndianInteger, std::string("\0\0\x01\x02", 4));
       },
       [](R r, N n) { EXPECT_EQ(r.ReadRawValue(n)->Data, std::string("\0\0\x01\x02", 4)); }},
      {"None", TRegDataType::Unknown, 2,
       [](R r, N n) { r.WriteRawValue(n, TRegDataType::Unknown, std::string("\x01\0", 2)); },
       [](R r, N n) {
         EXPECT_TRUE(r.ValueExists(n));  // REG_NONE is a value, not its absence
         EXPECT_EQ(r.ReadRawValue(n)->Data, std::string("\x01\x00", 2));
       }},
      {"TypeNumber32", static_cast<TRegDataType>(0x20), 3,
       [](R r, N n) { r.WriteRawValue(n, static_cast<TRegDataType>(0x20), "xyz"); },
       [](R r, N n) {
         const std::optional<TRegValue> value = r.ReadRawValue(n);
         // Guards the dereferences below; it leaves just this lambda, and the test goes on to the
         // next case.
         ASSERT_TRUE(value.has_value());
         // A type number without a name in the enum must survive the round trip, and its printed
         // name falls back to the number in hex.
         EXPECT_EQ(value->Type, static_cast<TRegDataType>(0x20));
         EXPECT_EQ(value->Data, "xyz");
         EXPECT_EQ(RegTypeName(value->Type), "REG_UNKNOWN(0x20)");
       }},
  };
}

TEST_F(RegistryTest, TypedValuesRoundTripThroughTheHive) {
  const std::vector<TTypedCase> cases = TypedCases();
  {
    // The writer is closed at the end of this block, before the reader opens the hive.
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("\\Software\\Olm\\Typed", true));
    for (const TTypedCase& c : cases) c.Write(writer, c.Name);
  }
  TRegistry reader(KEY_READ);  // a new connection: the data comes from the file
  ASSERT_TRUE(reader.OpenKey("\\Software\\Olm\\Typed", false));
  std::vector<std::string> expectedNames;
  for (const TTypedCase& c : cases) {
    // The cases share the same lines, so the trace is what names the one that failed.
    SCOPED_TRACE(c.Name);
    expectedNames.emplace_back(c.Name);
    EXPECT_EQ(reader.GetDataType(c.Name), c.Type);
    EXPECT_EQ(reader.GetDataSize(c.Name), static_cast<std::int64_t>(c.Size));
    c.Check(reader, c.Name);
  }
  EXPECT_EQ(reader.GetValueNames(), expectedNames);  // in the order first written
}

TEST_F(RegistryTest, ReplacingAValueChangesItsTypeAndKeepsItsPlace) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Olm", true));
  reg.WriteString("First", "x");
  reg.WriteInteger("Second", 1);
  // Matches "First" despite the case. The string becomes an integer, while the place in the list
  // and the first spelling stay.
  reg.WriteInteger("FIRST", 7);
  EXPECT_EQ(reg.ReadInteger("first"), 7);
  EXPECT_EQ(reg.GetDataType("First"), TRegDataType::Integer);
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("First", "Second"));
}

TEST_F(RegistryTest, ReadingTheWrongTypeOrAMissingValueRaises) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Olm", true));
  reg.WriteInteger("Int", 5);
  reg.WriteString("Str", "5");
  reg.WriteInt64("Big", 5);
  // Four bytes are too few for the 8-byte double behind a date, and one too many for the 3-byte
  // buffer further down.
  const std::uint8_t four[4] = {1, 2, 3, 4};
  reg.WriteBinaryData("Four", four, sizeof four);
  reg.WriteMultiString("Multi", {"5"});
  reg.WriteRawValue("None", TRegDataType::Unknown, "5");
  reg.WriteRawValue("Short", TRegDataType::Integer, std::string("\x05\0", 2));  // a DWORD of 2 bytes

  // Two messages are kept apart: one for a value of the wrong type or length, one for a missing
  // value. Nothing is converted, even where it would fit: the string "5" is not parsed, a 4-byte
  // integer is not widened, and a 64-bit 5 is not narrowed.
  const struct {
    const char* Label;
    std::function<void()> Read;
    const char* Message;
  } cases[] = {
      {"string as integer", [&] { reg.ReadInteger("Str"); }, "Invalid data type for 'Str'"},
      {"integer as string", [&] { reg.ReadString("Int"); }, "Invalid data type for 'Int'"},
      {"integer as bool via int64", [&] { reg.ReadInt64("Int"); }, "Invalid data type for 'Int'"},
      {"qword as integer", [&] { reg.ReadInteger("Big"); }, "Invalid data type for 'Big'"},
      {"integer as float", [&] { reg.ReadFloat("Int"); }, "Invalid data type for 'Int'"},
      {"4 bytes as float", [&] { reg.ReadDateTime("Four"); }, "Invalid data type for 'Four'"},
      {"string as binary", [&] { reg.ReadBinaryData("Str"); }, "Invalid data type for 'Str'"},
      {"missing integer", [&] { reg.ReadInteger("Nope"); }, "Failed to get data for 'Nope'"},
      {"missing string", [&] { reg.ReadString("Nope"); }, "Failed to get data for 'Nope'"},
      {"missing bool", [&] { reg.ReadBool("Nope"); }, "Failed to get data for 'Nope'"},
      {"string as multi", [&] { reg.ReadMultiString("Str"); }, "Invalid data type for 'Str'"},
      {"multi as integer", [&] { reg.ReadInteger("Multi"); }, "Invalid data type for 'Multi'"},
      {"none as string", [&] { reg.ReadString("None"); }, "Invalid data type for 'None'"},
      {"short dword", [&] { reg.ReadInteger("Short"); }, "Invalid data type for 'Short'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(test::RaisedText<ERegistryException>(c.Read), c.Message);
  }
  // Too small a buffer raises an error that states its size instead of returning the first 3
  // bytes.
  std::uint8_t small[3];
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.ReadBinaryData("Four", small, sizeof small); }),
              HasSubstr("more than the buffer's 3"));
  // Queries about a missing value answer without raising.
  EXPECT_FALSE(reg.ValueExists("Nope"));
  // A stored value of type REG_NONE reports Unknown as well, so ValueExists is the way to tell the
  // two apart.
  EXPECT_EQ(reg.GetDataType("Nope"), TRegDataType::Unknown);
  // The answer is -1 because 0 is the true size of an empty string.
  EXPECT_EQ(reg.GetDataSize("Nope"), -1);
}

TEST_F(RegistryTest, ValuesNeedAnOpenKeyAndTheRightAccess) {
  TRegistry reg;
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteInteger("X", 1); }), HasSubstr("no registry key is open"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.ReadInteger("X"); }), HasSubstr("no registry key is open"));
  // Listing without an open key gives an empty list, unlike reading or writing a value.
  EXPECT_TRUE(reg.GetValueNames().empty());

  ASSERT_TRUE(reg.OpenKey("Software\\Olm", true));
  reg.WriteInteger("X", 1);

  TRegistry reader(KEY_READ);
  ASSERT_TRUE(reader.OpenKey("Software\\Olm", false));
  EXPECT_EQ(reader.ReadInteger("X"), 1);
  // The rights belong to the object: the key is writable through reg but not through this reader.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reader.WriteInteger("X", 2); }), HasSubstr("not open for writing"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reader.DeleteValue("X"); }), HasSubstr("not open for writing"));

  // Write access does not include reading or listing, though it is enough to open an existing key.
  TRegistry writer(KEY_WRITE);
  ASSERT_TRUE(writer.OpenKey("Software\\Olm", false));
  writer.WriteInteger("X", 2);
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { writer.ReadInteger("X"); }), HasSubstr("not open for reading"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { writer.GetKeyNames(); }), HasSubstr("not open for listing"));
  // The reader opened its key before this write and still sees the new value, so it cannot be
  // answering from an old copy.
  EXPECT_EQ(reader.ReadInteger("X"), 2);
}

TEST_F(RegistryTest, InvalidNamesAndTextsAreRefusedOnWriteAndNotFoundOnRead) {
  TRegistry reg;
  // One character over the limit; a name of exactly 255 is accepted further down.
  const std::string longName(256, 'k');
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.OpenKey("Software\\" + longName, true); }),
              HasSubstr("longer than 255 characters"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.OpenKey("Software\\a\tb", true); }),
              HasSubstr("control character"));
  // 0xC3 announces a two-byte sequence, but 0x28 is not a continuation byte.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.OpenKey("Software\\\xC3\x28", true); }), HasSubstr("UTF-8"));
  EXPECT_FALSE(reg.KeyExists("Software"));  // nothing half-created
  EXPECT_TRUE(reg.OpenKey("Software\\" + std::string(255, 'k'), true));
  // Asking for a key whose name could not be created answers false; it does not raise.
  EXPECT_FALSE(reg.KeyExists("\\Software\\" + longName));

  // The bytes 0xFF and 0xFE do not occur in valid UTF-8. Unlike a bad name, a bad text is reported
  // together with the value it was meant for.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteString("Bad", "\xFF\xFE"); }),
              HasSubstr("Failed to set data for 'Bad': the text is not valid UTF-8"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteInteger("line\nbreak", 1); }),
              HasSubstr("Invalid registry value name"));
  EXPECT_FALSE(reg.ValueExists("Bad"));
}

// ---------------------------------------------------------------------------------
// Names and paths

TEST_F(RegistryTest, NamesCompareWithoutRegardToCaseAndKeepTheirSpelling) {
  // Most rows need case folding beyond ASCII: Russian, Ukrainian and older Cyrillic letters, and
  // an accented Latin one.
  const struct {
    const char* Written;
    const char* Looked;
  } same[] = {
      {"MixedCase", "mIXEDcASE"}, {"Ключ", "кЛЮЧ"}, {"Ёлка", "ёЛКА"},       {"Їжак", "їЖАК"},
      {"Ґанок", "ґАНОК"},         {"Café", "CAFÉ"}, {"Ѣ Ѳ Ӂ Ӏ", "ѣ ѳ ӂ ӏ"},
  };
  TRegistry reg;
  for (const auto& c : same) {
    SCOPED_TRACE(c.Written);
    ASSERT_TRUE(reg.OpenKey(std::string("\\Names\\") + c.Written, true));
    reg.WriteString(c.Written, c.Written);
    EXPECT_TRUE(reg.KeyExists(std::string("\\NAMES\\") + c.Looked));
    ASSERT_TRUE(reg.OpenKey(std::string("\\names\\") + c.Looked, false));
    // The value is found by the other spelling, but its text and its listed name stay as written.
    EXPECT_EQ(reg.ReadString(c.Looked), c.Written);
    EXPECT_THAT(reg.GetValueNames(), ElementsAre(c.Written));
    ASSERT_TRUE(reg.OpenKey(std::string("\\names\\") + c.Looked, true));  // no second key
  }
  ASSERT_TRUE(reg.OpenKey("\\Names", false));
  // One key per row shows that opening with the create flag under another spelling found the
  // existing key.
  EXPECT_EQ(reg.GetKeyNames().size(), std::size(same));

  // Different letters stay different names.
  const struct {
    // Folding must not strip marks, so е and ё differ, as do и and й. The last pair looks alike
    // but is Latin against Cyrillic, and the third has one name as the beginning of the other.
    const char* A;
    const char* B;
  } distinct[] = {{"е", "ё"}, {"и", "й"}, {"Ключ", "Ключи"}, {"i", "і"}};
  for (const auto& c : distinct) {
    SCOPED_TRACE(c.A);
    ASSERT_TRUE(reg.OpenKey(std::string("\\Distinct\\") + c.A, true));
    EXPECT_FALSE(reg.KeyExists(std::string("\\Distinct\\") + c.B));
  }
}

TEST_F(RegistryTest, SubkeysAreListedInCaseInsensitiveOrder) {
  TRegistry reg;
  // Created out of order on purpose, so that a listing in order of creation would fail.
  for (const char* name : {"beta", "Alpha", "ГАММА", "delta", "Бета"})
    ASSERT_TRUE(reg.OpenKey(std::string("\\Order\\") + name, true));
  ASSERT_TRUE(reg.OpenKey("\\Order", false));
  // Keys are listed in sorted order, unlike values, which come in the order first written.
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Alpha", "beta", "delta", "Бета", "ГАММА"));
}

TEST_F(RegistryTest, PathsAreAbsoluteWithABackslashElseRelativeToTheCurrentKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\\\Software\\\\Olm\\", true));  // empty segments vanish
  // The current path is reported without a leading backslash, and without the doubled or trailing
  // ones that were passed in.
  EXPECT_EQ(reg.CurrentPath(), "Software\\Olm");
  // Without a leading backslash the path continues from the current key, and the result becomes
  // the new current key.
  ASSERT_TRUE(reg.OpenKey("Sub\\Deeper", true));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Olm\\Sub\\Deeper");
  EXPECT_TRUE(reg.KeyExists("\\Software\\Olm\\Sub"));
  EXPECT_FALSE(reg.KeyExists("Sub"));  // relative to ...\Deeper
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_EQ(reg.CurrentPath(), "Software");
  // Moving up to an ancestor changes the base of relative paths, so this now resolves below
  // Software.
  EXPECT_TRUE(reg.KeyExists("Olm\\Sub\\Deeper"));

  EXPECT_FALSE(reg.OpenKey("Missing", false));
  EXPECT_EQ(reg.CurrentPath(), "Software");  // a failed open keeps the current key

  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_TRUE(reg.KeyExists("Software\\Olm"));  // relative to the root without a key
  ASSERT_TRUE(reg.OpenKey("\\", false));        // the root key itself
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Software"));
}

// ---------------------------------------------------------------------------------
// Deleting and copying keys

// \Tree\A (a=1) with subkeys B (b="two", with C: c=3) and D, and \Tree\E.
void BuildTree(TRegistry& reg) {
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A", true));
  reg.WriteInteger("a", 1);
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A\\B", true));
  reg.WriteString("b", "two");
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A\\B\\C", true));
  reg.WriteInt64("c", 3);
  // D stays empty, so a copy that carried over just keys with values would lose it.
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A\\D", true));
  ASSERT_TRUE(reg.OpenKey("\\Tree\\E", true));
  // Leaves the caller without a current key, so relative paths start from the root again.
  reg.CloseKey();
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeSubtreeAndItsValues) {
  TRegistry reg;
  BuildTree(reg);
  // The path is matched without regard to case, as it is for opening.
  EXPECT_TRUE(reg.DeleteKey("\\tree\\a\\b"));
  EXPECT_FALSE(reg.KeyExists("\\Tree\\A\\B"));
  EXPECT_FALSE(reg.KeyExists("\\Tree\\A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("\\Tree\\A\\D"));
  // Deleting a missing key reports false; it does not raise.
  EXPECT_FALSE(reg.DeleteKey("\\Tree\\A\\B"));
  EXPECT_FALSE(reg.DeleteKey("\\"));  // the root key stays

  // A key created again under the same name starts empty.
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A\\B\\C", true));
  // Values left behind by the deletion of the old key would show up here.
  EXPECT_TRUE(reg.GetValueNames().empty());
  ASSERT_TRUE(reg.OpenKey("\\Tree\\A", false));
  EXPECT_EQ(reg.ReadInteger("a"), 1);
  EXPECT_TRUE(reg.DeleteKey("B"));  // relative to the current key
  // The current key stays usable after one of its subkeys is deleted.
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("D"));
}

TEST_F(RegistryTest, AKeyDeletedByAnotherObjectCannotBeWritten) {
  TRegistry holder;
  ASSERT_TRUE(holder.OpenKey("\\Gone\\Soon", true));
  TRegistry other;
  // Removing the parent takes away the key that holder still has open.
  ASSERT_TRUE(other.DeleteKey("\\Gone"));
  // Writing must raise instead of silently bringing the key back, and the same goes for creating a
  // subkey under it.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { holder.WriteInteger("x", 1); }), HasSubstr("has been deleted"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { holder.OpenKey("Child", true); }), HasSubstr("has been deleted"));
  // Reading queries treat a deleted key as one without values.
  EXPECT_FALSE(holder.ValueExists("x"));
  // Confirms that neither failed attempt created the key again.
  EXPECT_FALSE(other.KeyExists("\\Gone"));
}

// Expects the shape of \Tree\A as BuildTree made it. The root must be an absolute path: the later
// opens would otherwise be taken relative to the key opened just before. It leaves the current key
// of reg on the D subkey.
void ExpectCopiedTree(TRegistry& reg, const std::string& root) {
  ASSERT_TRUE(reg.OpenKey(root, false));
  EXPECT_EQ(reg.ReadInteger("a"), 1);
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("B", "D"));
  ASSERT_TRUE(reg.OpenKey(root + "\\B", false));
  EXPECT_EQ(reg.ReadString("b"), "two");
  ASSERT_TRUE(reg.OpenKey(root + "\\B\\C", false));
  EXPECT_EQ(reg.ReadInt64("c"), 3);
  ASSERT_TRUE(reg.OpenKey(root + "\\D", false));
  EXPECT_TRUE(reg.GetValueNames().empty());
}

TEST_F(RegistryTest, CopyKeyCopiesValuesAndSubkeysRecursively) {
  TRegistry reg;
  BuildTree(reg);
  std::vector<std::string> visited;
  // The destination's missing parents are created on the way. The callback receives paths relative
  // to the source, parents before their children, with an empty path for the source itself.
  ASSERT_TRUE(reg.CopyKey("\\Tree\\A", "\\Copy\\Of\\A",
                          [&](std::string_view path) { visited.emplace_back(path); }));
  EXPECT_THAT(visited, ElementsAre("", "B", "B\\C", "D"));
  ExpectCopiedTree(reg, "\\Copy\\Of\\A");
  ExpectCopiedTree(reg, "\\Tree\\A");  // the source remains

  // A missing source gives false, and its destination is not created.
  EXPECT_FALSE(reg.CopyKey("\\Tree\\Missing", "\\Copy\\Missing"));
  EXPECT_FALSE(reg.KeyExists("\\Copy\\Missing"));
}

TEST_F(RegistryTest, CopyKeyMergesIntoAnExistingKey) {
  TRegistry reg;
  BuildTree(reg);
  // The case is the reverse of the source, which has a key B with a value b, so merging has to
  // match both by folded name.
  ASSERT_TRUE(reg.OpenKey("\\Target\\b", true));
  reg.WriteString("B", "old");
  reg.WriteString("kept", "yes");
  ASSERT_TRUE(reg.CopyKey("\\Tree\\A", "\\Target"));
  ASSERT_TRUE(reg.OpenKey("\\Target\\B", false));
  // On a clash the copied data wins, while values that the source lacks are kept.
  EXPECT_EQ(reg.ReadString("b"), "two");
  EXPECT_EQ(reg.ReadString("kept"), "yes");
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("B", "kept"));  // first spelling stays
}

TEST_F(RegistryTest, AFailedCopyLeavesNothingBehind) {
  TRegistry reg;
  BuildTree(reg);
  // An existing destination with a value that the copy would overwrite, so a partial copy can be
  // noticed.
  ASSERT_TRUE(reg.OpenKey("\\Target\\B", true));
  reg.WriteString("b", "old");

  // The copy visits four keys; fail at each of them in turn.
  for (const int failAt : {0, 1, 2, 3}) {
    SCOPED_TRACE(failAt);
    // Builds a fresh callback for each copy. The callback counts its calls in a mutable capture,
    // so reusing one would carry the count of the first copy into the second. With failAt 2 it
    // lets the source and B pass and throws at B\C.
    const auto failingAt = [failAt] {
      return [failAt, seen = 0](std::string_view) mutable {
        if (seen++ == failAt) throw ERegistryException("injected failure");
      };
    };
    EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.CopyKey("\\Tree\\A", "\\Target", failingAt()); }),
              "injected failure");
    EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.CopyKey("\\Tree\\A", "\\Fresh\\Target", failingAt()); }),
              "injected failure");
    // The parent was created for the copy, so it has to disappear as well, not just the key being
    // copied to.
    EXPECT_FALSE(reg.KeyExists("\\Fresh"));
    ASSERT_TRUE(reg.OpenKey("\\Target", false));
    // Value a of the source would be here if the first key's part of the copy had been kept.
    EXPECT_TRUE(reg.GetValueNames().empty());
    EXPECT_THAT(reg.GetKeyNames(), ElementsAre("B"));
    ASSERT_TRUE(reg.OpenKey("\\Target\\B", false));
    // The old text must be back even when the failure came after B had been visited.
    EXPECT_EQ(reg.ReadString("b"), "old");
    EXPECT_THAT(reg.GetKeyNames(), ElementsAre());
  }

  // A destination that cannot be created, and one inside the source.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.CopyKey("\\Tree\\A", "\\Bad\\" + std::string(300, 'x')); }),
              HasSubstr("longer than 255"));
  // This parent has a valid name, but it must not remain when the key below it is refused.
  EXPECT_FALSE(reg.KeyExists("\\Bad"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.CopyKey("\\Tree", "\\Tree\\A\\Inner"); }),
              HasSubstr("into itself"));
  // A refused copy must not leave its destination inside the source.
  EXPECT_FALSE(reg.KeyExists("\\Tree\\A\\Inner"));
}

// ---------------------------------------------------------------------------------
// Hive files

TEST_F(RegistryTest, HiveFilesAreLocatedFromTheEnvironment) {
  EXPECT_EQ(HiveFile(TRootKey::CurrentUser), FDir / "HKEY_CURRENT_USER.db");
  EXPECT_EQ(HiveFile(TRootKey::LocalMachine), FDir / "HKEY_LOCAL_MACHINE.db");
  // Removes the fixture's override for the rest of this test, so the default locations apply.
  TScopedEnv noOverride("OLM_REGISTRY_DIR", std::nullopt);
  {
    TScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    EXPECT_EQ(HiveFile(TRootKey::CurrentUser), "/x/config/olm/registry/HKEY_CURRENT_USER.db");
  }
  {
    // HOME is consulted when XDG_CONFIG_HOME is not set, with .config added to it.
    TScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    TScopedEnv home("HOME", "/x/home");
    EXPECT_EQ(HiveFile(TRootKey::CurrentUser), "/x/home/.config/olm/registry/HKEY_CURRENT_USER.db");
  }
  // The machine hive has a fixed place that does not depend on the user's variables.
  EXPECT_EQ(HiveFile(TRootKey::LocalMachine), "/etc/olm/registry/HKEY_LOCAL_MACHINE.db");
}

TEST_F(RegistryTest, EachRootKeyHasAHiveOfItsOwn) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Olm", true));
  reg.WriteString("Where", "user");
  reg.SetRootKey(TRootKey::LocalMachine);
  // Changing the root key drops the current key, which belongs to the other hive.
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(reg.KeyExists("\\Software\\Olm"));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Olm", true));
  reg.WriteString("Where", "machine");

  EXPECT_TRUE(fs::exists(HivePath(TRootKey::CurrentUser)));
  EXPECT_TRUE(fs::exists(HivePath(TRootKey::LocalMachine)));
  // A new object starts at the current user's root, so this also checks that the machine value did
  // not overwrite the user's.
  TRegistry user(KEY_READ);
  ASSERT_TRUE(user.OpenKey("\\Software\\Olm", false));
  EXPECT_EQ(user.ReadString("Where"), "user");
}

TEST_F(RegistryTest, HivesAreCreatedOnDemandWithPrivateModes) {
  // Two missing levels, so creating the hive has to create the parent folder too.
  const fs::path nested = FDir / "deep" / "er";
  TScopedEnv hives("OLM_REGISTRY_DIR", nested.string());
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists("\\Software"));
  EXPECT_TRUE(reg.OpenKey("\\", false));  // the root key exists in an absent hive
  EXPECT_TRUE(reg.GetKeyNames().empty());
  EXPECT_FALSE(fs::exists(nested)) << "reading must not create the hive";

  ASSERT_TRUE(reg.OpenKey("\\Software", true));
  reg.WriteInteger("x", 1);
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  // The mask leaves the permission bits; the owner alone may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  // The registry object is still alive, so files that SQLite keeps beside an open database may be
  // present and are checked as well.
  for (const fs::directory_entry& entry : fs::directory_iterator(nested)) {
    SCOPED_TRACE(entry.path());
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the database and its journal files
    ++files;
  }
  // Without this the loop would also pass on an empty folder.
  EXPECT_GE(files, 1);
  EXPECT_TRUE(fs::exists(nested / "HKEY_CURRENT_USER.db"));
}

TEST_F(RegistryTest, UnusableHivesRaiseClearErrors) {
  test::WriteFile(HivePath(), "this is not a database, just some text long enough to matter");
  TRegistry reg;
  // A file that cannot be read as a hive must raise even for a query; answering false would look
  // like a missing key.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.KeyExists("\\Software"); }),
              HasSubstr("Registry hive '" + HivePath().string() + "'"));

  // A plain file where a folder is needed makes creation fail even for root, which a permission
  // bit would not.
  const fs::path blocker = FDir / "file";
  test::WriteFile(blocker, "x");
  TScopedEnv hives("OLM_REGISTRY_DIR", (blocker / "sub").string());
  TRegistry blocked;
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { blocked.OpenKey("\\Software", true); }),
              HasSubstr("Cannot create the registry folder '" + (blocker / "sub").string()));
}

TEST_F(RegistryTest, MultiStringsRefuseItemsThatWouldEndTheListEarly) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Olm", true));
  // A list ends at its first empty item, so storing one in the middle would hide the items after
  // it. An item holding a NUL would be read back as two.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteMultiString("M", {"a", "", "b"}); }), HasSubstr("empty"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteMultiString("M", {std::string("a\0b", 3)}); }),
              HasSubstr("NUL"));
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteMultiString("M", {"\xC3\x28"}); }), HasSubstr("UTF-8"));
  // The refusals come before anything is stored, so no partial list remains.
  EXPECT_FALSE(reg.ValueExists("M"));
  // Data from elsewhere (a registry file) may hold an empty string: readers stop there.
  reg.WriteRawValue("M", TRegDataType::MultiString, std::string("a\0\0b\0\0", 6));
  // The second NUL in a row ends the list, so b is not returned.
  EXPECT_THAT(reg.ReadMultiString("M"), ElementsAre("a"));
  reg.WriteRawValue("M", TRegDataType::MultiString, std::string("a\0b", 4));  // no final NUL
  // A length of 4 takes in the literal's own terminator, so both items are ended and just the NUL
  // that closes the list is absent.
  EXPECT_THAT(reg.ReadMultiString("M"), ElementsAre("a", "b"));
}

// A hive written before types beyond the first five were kept: the file layout is
// the same, so it reads and takes every type number.
TEST_F(RegistryTest, AHiveOfTheFirstLayoutKeepsWorking) {
  // The root key is row 1, with no parent and an empty name, and Old hangs below it. The fold
  // columns hold the lower-case names used for matching. Value D is stored lowest byte first, so
  // 2a000000 is 0x2A, which reads as 42.
  const std::string script =
      "PRAGMA application_id=1330400594; PRAGMA user_version=1;"
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
      " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY,"
      " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));"
      "INSERT INTO keys(id, parent, name, fold) VALUES(1, NULL, '', ''), (2, 1, 'Old', 'old');"
      "INSERT INTO vals(key, name, fold, type, data) VALUES"
      " (2, 'S', 's', 1, CAST('text' AS BLOB)), (2, 'D', 'd', 4, x'2a000000');";
  // Needs the sqlite3 command on the path. The script is wrapped in double quotes for the shell
  // because its SQL uses single ones.
  ASSERT_EQ(std::system(("sqlite3 '" + HivePath().string() + "' \"" + script + "\"").c_str()), 0);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Old", false));
  EXPECT_EQ(reg.ReadString("S"), "text");
  EXPECT_EQ(reg.ReadInteger("D"), 42);
  reg.WriteMultiString("M", {"x", "y"});
  reg.WriteRawValue("U", static_cast<TRegDataType>(0x20), "raw");
  // A second object shows that the new types were stored in the old file and not just held by the
  // writer.
  TRegistry reader(KEY_READ);
  ASSERT_TRUE(reader.OpenKey("\\Old", false));
  EXPECT_THAT(reader.ReadMultiString("M"), ElementsAre("x", "y"));
  EXPECT_EQ(reader.GetDataType("U"), static_cast<TRegDataType>(0x20));
  // Values that were in the file come first, followed by the new ones in the order written.
  EXPECT_THAT(reader.GetValueNames(), ElementsAre("S", "D", "M", "U"));
}

TEST_F(RegistryTest, AForeignDatabaseIsNotTakenForAHive) {
  // A readable SQLite database that lacks a hive's layout. Opening with the create flag must
  // refuse it and not add tables of its own.
  ASSERT_EQ(std::system(("sqlite3 '" + HivePath().string() + "' 'CREATE TABLE t(x)'").c_str()), 0);
  TRegistry reg;
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.OpenKey("\\Software", true); }), HasSubstr("not a registry hive"));
}

// ---------------------------------------------------------------------------------
// Two processes

// Writes `count` values named "<tag><n>" into \Shared and a subkey per value.
int WriteValuesInChild(int startFd, const std::string& tag, int count) {
  char go = 0;
  // No byte is ever sent: the read blocks until the last write end is closed and then returns 0. A
  // negative result alone is an error.
  if (read(startFd, &go, 1) < 0) return 2;  // wait until both children exist
  // An exception must not escape into the forked copy of the test runner. Failures become distinct
  // exit codes: 1 for an exception, 2 for the pipe, 3 and 4 for the two opens.
  try {
    TRegistry reg;
    for (int i = 0; i < count; ++i) {
      // Opened again on each round, because the subkey opened below becomes the current key. In
      // the first round both children may compete to create \Shared.
      if (!reg.OpenKey("\\Shared", true)) return 3;
      reg.WriteInteger(tag + std::to_string(i), i);
      // For tag "first" and i = 0 this creates \Shared\first\0, next to the value first0 in
      // \Shared.
      if (!reg.OpenKey("\\Shared\\" + tag + "\\" + std::to_string(i), true)) return 4;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s writer: %s\n", tag.c_str(), e.what());
    return 1;
  }
  return 0;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int Count = 150;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const std::string tag : {"first", "second"}) {
    // The parent has not opened a registry object yet, which matters because an SQLite connection
    // must not be carried across a fork.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A child that kept its copy of the write end would hold back the end of file that it waits
      // for.
      close(start[1]);
      // Leaves at once: returning would let the child go on as a second test runner and tear down
      // the fixture's folder under the parent.
      _exit(WriteValuesInChild(start[0], tag, Count));
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // both children see end of file and start together
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey("\\Shared", false));
  // Two writers with 150 distinct names each give 300 values; a lost update would lower the count.
  EXPECT_EQ(reg.GetValueNames().size(), 2u * Count);
  for (const std::string tag : {"first", "second"}) {
    for (int i = 0; i < Count; ++i) ASSERT_EQ(reg.ReadInteger(tag + std::to_string(i)), i);
    ASSERT_TRUE(reg.OpenKey("\\Shared\\" + tag, false));
    EXPECT_EQ(reg.GetKeyNames().size(), static_cast<std::size_t>(Count));
    // The next tag's values are in \Shared, not in the subkey just listed.
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
  }
}

}  // namespace
}  // namespace olm::platform
