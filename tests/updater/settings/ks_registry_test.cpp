/*
 * Checks the registry section accessor by writing through it and looking at the result through a
 * separate plain TRegistry, so that a mistake made alike in reading and writing still shows. The
 * fixture points the hives at a temporary directory, and tests build their accessors on one
 * section path there. Much of what is checked concerns the open key: a write closes it, even when
 * it fails, while a read leaves it open. The order of steps inside a test therefore matters,
 * because a read with a default also creates the section.
 */
#include "updater/settings/ks_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

using olm::test::TScopedEnv;
using olm::test::TTempDir;
using platform::ERegistryException;
using platform::TRegDataType;
using platform::TRegistry;
using platform::TRootKey;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets hives of its own; the section under test is \Software\Olm\Section.
class KsRegistryTest : public ::testing::Test {
 protected:
  // The root section is given without its trailing backslash. The setter adds it, so the full path
  // becomes \Software\Olm\Section.
  TKsRegistry Section() {
    TKsRegistry reg = TKsRegistry::CreateSection("Section");
    reg.SetRootSection("\\Software\\Olm");
    return reg;
  }

  // A plain accessor on the same key, to look at what was stored.
  static TRegistry Peek(TRootKey root = TRootKey::CurrentUser) {
    // Opens for reading and without creating, so looking never changes what a test examines. The
    // result of OpenKey is dropped on purpose: for an absent section the caller sees
    // HasCurrentKey() return false.
    TRegistry reg(platform::KEY_READ);
    reg.SetRootKey(root);
    reg.OpenKey("\\Software\\Olm\\Section", false);
    return reg;
  }

  // Must stay declared before FHives, whose initialiser uses its path. Members are destroyed in
  // reverse order, so the variable's scope ends before the directory object goes.
  TTempDir FDir;
  TScopedEnv FHives{"OLM_REGISTRY_DIR", FDir.Path().string()};
};


TEST(KsRegistrySetters, RootSectionGetsATrailingBackslashUnlessEmpty) {
  const struct {
    const char* Given;
    const char* Stored;
  } cases[] = {
      {"\\Software\\TIV", "\\Software\\TIV\\"},
      {"\\Software\\TIV\\", "\\Software\\TIV\\"},
      {"Software", "Software\\"},
      {"", ""},
  };
  // One object serves all the cases, which also shows that each call replaces the former root
  // instead of adding to it. The default checked first is the root that an accessor has when no
  // test sets one.
  TKsRegistry reg;
  EXPECT_EQ(reg.RootSection(), "\\Software\\");
  for (const auto& c : cases) {
    reg.SetRootSection(c.Given);
    EXPECT_EQ(reg.RootSection(), c.Stored) << c.Given;
  }
}

TEST(KsRegistrySetters, SectionWithRules) {
  const struct {
    const char* Given;
    const char* Result;
  } cases[] = {
      {"", "Old"},        // empty: unchanged
      {"EMPTY", ""},      // "Empty" in any case clears
      {"empty", ""},
      {"Empty", ""},
      {"New", "New"},
      {" Empty", " Empty"},  // only the exact word counts
  };
  for (const auto& c : cases) {
    // A new accessor for each case, so that the starting section is "Old" every time and
    // "unchanged" can be told from "cleared".
    TKsRegistry reg = TKsRegistry::CreateSection("Old");
    reg.SetSectionWithRules(c.Given);
    EXPECT_EQ(reg.Section(), c.Result) << '"' << c.Given << '"';
  }
}

// ---------------------------------------------------------------------------------
// Typed values

struct TTypedCase {
  // Serves as the registry value name and as the label in failure messages. All cases share one
  // section, so the names must differ.
  const char* Name;
  TRegDataType StoredAs;
  std::function<void(TKsRegistry&, const char*)> Write;
  // Reads without and with a default; both must see the written value.
  std::function<void(TKsRegistry&, const char*)> Check;
};

// Builds the table of round trips. Two rows pin down less obvious rules: a stored empty string
// counts as present, so the default is not returned for it, and an expandable string comes back
// with %HOME% still in it.
std::vector<TTypedCase> TypedCases() {
  using R = TKsRegistry&;
  using N = const char*;
  // The lambdas below copy these locals because they run after this function has returned. The
  // fractions .75 and .25 are exact in binary, so the checks can compare with plain equality.
  const TDateTime stamp(46005.75), date(46005), time(0.25), fallback(1);
  return {
      {"Bool", TRegDataType::Integer, [](R r, N n) { r.WriteBool(n, true); },
       [](R r, N n) {
         EXPECT_TRUE(r.ReadBool(n));
         EXPECT_TRUE(r.ReadBool(n, false));
       }},
      {"Currency", TRegDataType::Binary, [](R r, N n) { r.WriteCurrency(n, -1234.56789); },
       [](R r, N n) {
         // The value is rounded, not cut off: -1234.56789 would end in .5678 if the fifth decimal
         // were merely dropped.
         EXPECT_EQ(r.ReadCurrency(n), -1234.5679);  // four decimals kept
         EXPECT_EQ(r.ReadCurrency(n, 0), -1234.5679);
         EXPECT_EQ(r.ReadBinaryData(n).size(), 8u);
       }},
      {"Date", TRegDataType::Binary, [date](R r, N n) { r.WriteDate(n, date); },
       [date, fallback](R r, N n) {
         EXPECT_EQ(r.ReadDate(n), date);
         EXPECT_EQ(r.ReadDate(n, fallback), date);
       }},
      {"DateTime", TRegDataType::Binary, [stamp](R r, N n) { r.WriteDateTime(n, stamp); },
       [stamp, fallback](R r, N n) {
         EXPECT_EQ(r.ReadDateTime(n), stamp);
         EXPECT_EQ(r.ReadDateTime(n, fallback), stamp);
         EXPECT_EQ(r.ReadFloat(n), 46005.75);  // the same 8-byte float
       }},
      {"Time", TRegDataType::Binary, [time](R r, N n) { r.WriteTime(n, time); },
       [time, fallback](R r, N n) {
         EXPECT_EQ(r.ReadTime(n), time);
         EXPECT_EQ(r.ReadTime(n, fallback), time);
       }},
      {"Float", TRegDataType::Binary, [](R r, N n) { r.WriteFloat(n, -0.125); },
       [](R r, N n) {
         EXPECT_EQ(r.ReadFloat(n), -0.125);
         EXPECT_EQ(r.ReadFloat(n, 9), -0.125);
       }},
      {"Integer", TRegDataType::Integer,
       [](R r, N n) { r.WriteInteger(n, std::numeric_limits<std::int32_t>::min()); },
       [](R r, N n) {
         // The lowest 32-bit value shows that the sign and the full width survive storage.
         EXPECT_EQ(r.ReadInteger(n), std::numeric_limits<std::int32_t>::min());
         EXPECT_EQ(r.ReadInteger(n, 7), std::numeric_limits<std::int32_t>::min());
       }},
      {"String", TRegDataType::String, [](R r, N n) { r.WriteString(n, "Общая папка \\\\srv"); },
       [](R r, N n) {
         EXPECT_EQ(r.ReadString(n), "Общая папка \\\\srv");
         EXPECT_EQ(r.ReadString(n, "x"), "Общая папка \\\\srv");
       }},
      {"EmptyString", TRegDataType::String, [](R r, N n) { r.WriteString(n, ""); },
       [](R r, N n) { EXPECT_EQ(r.ReadString(n, "default"), ""); }},
      {"Expand", TRegDataType::ExpandString, [](R r, N n) { r.WriteExpandString(n, "%HOME%\\a"); },
       [](R r, N n) { EXPECT_EQ(r.ReadString(n), "%HOME%\\a"); }},
      {"Binary", TRegDataType::Binary,
       [](R r, N n) {
         // The zero byte would end the data early if it were handled as a C string anywhere on the
         // way.
         const std::uint8_t bytes[] = {0, 0xFF, 7};
         r.WriteBinaryData(n, bytes, sizeof bytes);
       },
       [](R r, N n) {
         std::uint8_t buffer[8] = {};
         // The buffer is larger than the value, so the result of 3 is the stored size and not the
         // size of the buffer.
         EXPECT_EQ(r.ReadBinaryData(n, buffer, sizeof buffer), 3u);
         EXPECT_THAT(std::vector<std::uint8_t>(buffer, buffer + 3), ElementsAre(0, 0xFF, 7));
       }},
  };
}

TEST_F(KsRegistryTest, TypedWritesReadBackWithAndWithoutDefault) {
  const std::vector<TTypedCase> cases = TypedCases();
  {
    TKsRegistry writer = Section();
    for (const TTypedCase& c : cases) {
      c.Write(writer, c.Name);
      EXPECT_FALSE(writer.Reg().HasCurrentKey()) << c.Name << ": a write closes the key";
    }
  }
  TKsRegistry reader = Section();
  // Opened only after the writes. In the fresh hive the section does not exist before them, and
  // Peek does not create it.
  TRegistry peek = Peek();
  for (const TTypedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(peek.GetDataType(c.Name), c.StoredAs);
    c.Check(reader, c.Name);
    EXPECT_TRUE(reader.Reg().HasCurrentKey()) << "a read leaves the key open";
  }
}

TEST_F(KsRegistryTest, MissingValuesGiveTheDefaultOrTheNotFoundError) {
  TKsRegistry reg = Section();
  EXPECT_EQ(reg.ReadInteger("Nope", 42), 42);
  EXPECT_EQ(reg.ReadString("Nope", "dflt"), "dflt");
  // The default is true because false could not be told from a read that simply yields zero.
  EXPECT_TRUE(reg.ReadBool("Nope", true));
  EXPECT_EQ(reg.ReadFloat("Nope", 1.5), 1.5);
  EXPECT_EQ(reg.ReadCurrency("Nope", 2.25), 2.25);
  EXPECT_EQ(reg.ReadDateTime("Nope", TDateTime(3)), TDateTime(3));
  EXPECT_TRUE(Peek().HasCurrentKey()) << "the read with default created the section";

  const std::string notFound =
      "Parameter Nope not found in the registry, the path: HKEY_CURRENT_USER\\Software\\Olm\\Section";
  // Each read without a default, the buffer form of ReadBinaryData included, must raise the same
  // text. The index printed on failure names the culprit: 5 is ReadInteger.
  const std::vector<std::function<void()>> reads = {
      [&] { reg.ReadBool("Nope"); },     [&] { reg.ReadCurrency("Nope"); },
      [&] { reg.ReadDate("Nope"); },     [&] { reg.ReadDateTime("Nope"); },
      [&] { reg.ReadFloat("Nope"); },    [&] { reg.ReadInteger("Nope"); },
      [&] { reg.ReadString("Nope"); },   [&] { reg.ReadTime("Nope"); },
      [&] {
        char buffer[4];
        reg.ReadBinaryData("Nope", buffer, sizeof buffer);
      },
  };
  for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(test::RaisedText<ERegistryException>(reads[i]), notFound) << i;

  // The hive is changed on an accessor already used on the other one, and the path in the message
  // must follow.
  reg.SetTypeSection(TTypeSection::tHKEY_LOCAL_MACHINE);
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.ReadInteger("Nope"); }),
            "Parameter Nope not found in the registry, the path: "
            "HKEY_LOCAL_MACHINE\\Software\\Olm\\Section");
}

TEST_F(KsRegistryTest, ValueNamesAreFoundWhateverTheirCase) {
  {
    // The plain accessor writes the mixed-case name, so the lookups below do not depend on how
    // TKsRegistry stores names.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Olm\\Section", true));
    reg.WriteString("ServerPath", "\\\\srv\\share");
  }
  TKsRegistry reg = Section();
  EXPECT_TRUE(reg.ValueExists("SERVERPATH"));
  EXPECT_EQ(reg.ReadString("serverpath"), "\\\\srv\\share");
  EXPECT_EQ(reg.ReadString("ServerPATH", "x"), "\\\\srv\\share");
}

TEST_F(KsRegistryTest, AValueOfAnotherTypeRaisesTheAccessorsError) {
  TKsRegistry reg = Section();
  reg.WriteString("Kind", "3");
  // The default stands in only for a missing value. A string "3" is neither converted nor replaced
  // by 0.
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.ReadInteger("Kind", 0); }), "Invalid data type for 'Kind'");
  reg.WriteInteger("Money", 1);
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.ReadCurrency("Money"); }), "Invalid data type for 'Money'");
}

TEST_F(KsRegistryTest, ASectionThatCannotBeOpenedRaisesTheOpenErrorWithTheCauseNested) {
  TKsRegistry reg = TKsRegistry::CreateSection("Bad\x01Name");
  const std::string expected =
      "Impossible to open section in the registry, the path:  "
      "HKEY_CURRENT_USER\\Software\\Bad\x01Name";
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.Open(); }), expected);
  // A default does not help when the section itself cannot be opened.
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.ReadInteger("X", 1); }), expected);
  EXPECT_EQ(test::RaisedText<ERegistryException>([&] { reg.WriteInteger("X", 1); }), expected);
  try {
    reg.Open();
  } catch (const ERegistryException& e) {
    try {
      // Throws the nested cause if there is one and otherwise returns, which leads to the failure
      // below. That Open() raises at all has been checked above, so the outer try needs no such
      // branch.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no nested cause";
    } catch (const ERegistryException& cause) {
      EXPECT_THAT(cause.Message(), HasSubstr("Invalid registry key name"));
    }
  }
}

TEST_F(KsRegistryTest, AFailedWriteStillClosesTheKey) {
  TKsRegistry reg = Section();
  reg.SetTypeAccess(TTypeAccess::tKEY_READ);
  EXPECT_EQ(reg.Reg().Access(), platform::KEY_READ);
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteInteger("X", 1); }), HasSubstr("not open for writing"));
  EXPECT_FALSE(reg.Reg().HasCurrentKey());
  // Access is still read-only, yet the message is about the text: the encoding is refused before
  // the missing write access is noticed.
  EXPECT_THAT(test::RaisedText<ERegistryException>([&] { reg.WriteString("X", "\xFF"); }), HasSubstr("not valid UTF-8"));
  EXPECT_FALSE(reg.Reg().HasCurrentKey());

  reg.SetTypeAccess(TTypeAccess::tKEY_WRITE);
  EXPECT_EQ(reg.Reg().Access(), platform::KEY_WRITE);
  reg.WriteInteger("X", 1);
  // Write access alone does not cover reading values, so full access is restored before the read.
  // The 1 it finds comes from the write just above, since both earlier writes failed.
  reg.SetTypeAccess(TTypeAccess::tKEY_ALL_ACCESS);
  EXPECT_EQ(reg.Reg().Access(), platform::KEY_ALL_ACCESS);
  EXPECT_EQ(reg.ReadInteger("X"), 1);
}

TEST_F(KsRegistryTest, TheRootKeyChoosesTheHive) {
  TKsRegistry reg = Section();
  reg.SetTypeSection(TTypeSection::tHKEY_LOCAL_MACHINE);
  reg.WriteInteger("Where", 2);
  EXPECT_EQ(Peek(TRootKey::LocalMachine).ReadInteger("Where"), 2);
  // Has to come before the read below, because a read with a default would create the section in
  // this hive.
  EXPECT_FALSE(Peek().HasCurrentKey());
  reg.SetTypeSection(TTypeSection::tHKEY_CURRENT_USER);
  // Gets -1 and not 2, so the accessor has really left the other hive after the switch.
  EXPECT_EQ(reg.ReadInteger("Where", -1), -1);
}

TEST_F(KsRegistryTest, DeleteValueWorksOnTheOpenKeyOnlyAndDeleteKeyOnTheSection) {
  TKsRegistry reg = Section();
  reg.WriteInteger("A", 1);
  EXPECT_FALSE(reg.DeleteValue("A")) << "no key is open after a write";
  // Asserted because the deletion below relies on the key that this call leaves open.
  ASSERT_TRUE(reg.ValueExists("A"));  // opens the section
  EXPECT_TRUE(reg.DeleteValue("a"));
  EXPECT_FALSE(reg.ValueExists("A"));

  reg.WriteInteger("B", 1);
  // Works although the write has just closed the key, since it addresses the section by its path.
  // Repeating it on the absent section gives false and does not raise.
  EXPECT_TRUE(reg.DeleteKey());
  EXPECT_FALSE(reg.Reg().HasCurrentKey());
  EXPECT_FALSE(Peek().HasCurrentKey());
  EXPECT_FALSE(reg.DeleteKey());
}

}  // namespace
}  // namespace olm
