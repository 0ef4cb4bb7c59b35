/*
 * Checks a parameter store that keeps typed values in memory, fills them from declared defaults
 * and mirrors changes to the registry. The path followed is that of SetValue: an unchanged value
 * stops there, while a changed one is put in memory, announced to the listeners and then written.
 * While defaults are being declared the store is in another mode, in which nothing is written.
 * Parameters have to be declared by Load or Reset before listeners can be added, so the tests
 * start with one of the two.
 */
#include "updater/settings/params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/app_identity.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

using olm::test::TScopedEnv;
using olm::test::TTempDir;
using platform::ERegistryException;
using platform::TRegDataType;
using platform::TRegistry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ends with a backslash because the section name is appended to it. kKey below spells out the same
// root with the store's default section, "Params", so the two must change together.
constexpr const char* kRoot = "\\Software\\TIV\\ParamsTest\\";
constexpr const char* kKey = "\\Software\\TIV\\ParamsTest\\Params";

// A store whose defaults are given by the test: Kind = 3, Enabled = true,
// Folder = "C:\Share".
class TTestParams : public TParams {
 public:
  // A replaceable function, so a test can swap the declarations before its first Load or Reset. It
  // gets the store as an argument and needs no capture.
  std::function<void(TTestParams&)> Defaults = [](TTestParams& p) {
    p.SetValue("Kind", 3);
    p.SetValue("Enabled", true);
    p.SetValue("Folder", "C:\\Share");
  };
  // Lets a test reach the store's own registry accessor, for example to take away its write
  // access.
  TKsRegistry& Registry() { return FReg; }

 protected:
  // Run by the base class in both Load and Reset. The SetValue calls made from here only declare
  // or restore values.
  void DeclareDefaults() override { Defaults(*this); }
};

class ParamsTest : public ::testing::Test {
 protected:
  ParamsTest() {
    // The identity is shared by the whole process, so the former root is kept and put back for the
    // tests that run after this one.
    FSavedRoot = AppIdentity().RegistryRoot;
    AppIdentity().RegistryRoot = kRoot;
  }
  ~ParamsTest() override { AppIdentity().RegistryRoot = FSavedRoot; }

  // A plain accessor on the store's key; no key is open when it does not exist.
  static TRegistry Peek() {
    // Never creates the key, so a test can prove that the store has not touched the registry.
    TRegistry reg(platform::KEY_READ);
    reg.OpenKey(kKey, false);
    return reg;
  }
  // Puts values into the registry behind the store's back, before it loads. It returns void
  // because ASSERT_TRUE requires that.
  static void Store(const std::function<void(TRegistry&)>& write) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    write(reg);
  }

  TTempDir FDir;
  TScopedEnv FHives{"OLM_REGISTRY_DIR", FDir.Path().string()};
  std::string FSavedRoot;
};

template <typename TError>
std::string ErrorOf(const std::function<void()>& call) {
  // Catches only TError, so an exception of another type escapes and fails the test. The class
  // name in the result pins down the type as well as the text, and the fallback text matches no
  // expected message.
  try {
    call();
  } catch (const TError& e) {
    return e.ClassName() + ": " + e.Message();
  }
  return "(no exception)";
}

TEST_F(ParamsTest, LoadOnAFreshRegistryCreatesTheSectionAndKeepsTheDefaults) {
  TTestParams params;
  EXPECT_EQ(params.CurrentSection(), "Params");
  // Load alone is enough to declare the defaults, with no Reset before it.
  params.Load();
  EXPECT_EQ(params.GetValue("Kind"), TVariant(3));
  EXPECT_EQ(params.GetValue("Enabled"), TVariant(true));
  EXPECT_EQ(params.GetValue("Folder"), TVariant("C:\\Share"));
  TRegistry peek = Peek();
  ASSERT_TRUE(peek.HasCurrentKey()) << "the section was created";
  EXPECT_THAT(peek.GetValueNames(), IsEmpty()) << "loading writes nothing";
}

TEST_F(ParamsTest, LoadReadsStoredValuesWhateverTheCaseOfTheirNamesAndCallsNoListener) {
  Store([](TRegistry& reg) {
    reg.WriteInteger("KIND", 1);
    reg.WriteInteger("enabled", 0);
    reg.WriteString("folder", "\\\\srv\\share");
  });
  TTestParams params;
  // Declares the parameters first, because adding a listener to an undeclared name raises.
  params.Reset();
  int calls = 0;
  for (const char* name : {"Kind", "Enabled", "Folder"})
    params.addListener(name, TClientParamsListener([&] { ++calls; }));
  params.Load();
  EXPECT_EQ(params.GetValue("Kind"), TVariant(1));
  // Booleans are stored as integers, so the stored 0 comes back as false and replaces the default
  // true.
  EXPECT_EQ(params.GetValue("Enabled"), TVariant(false));
  EXPECT_EQ(params.GetValue("Folder"), TVariant("\\\\srv\\share"));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(params.GetValue("kind"), TVariant(1)) << "lookups ignore case as well";
}

TEST_F(ParamsTest, LoadPassesAStoredValueOfTheWrongTypeThrough) {
  // The text "3" is not converted to the declared integer type, and Load does not fall back to the
  // default either.
  Store([](TRegistry& reg) { reg.WriteString("Kind", "3"); });
  TTestParams params;
  EXPECT_EQ(ErrorOf<ERegistryException>([&] { params.Load(); }),
            "ERegistryException: Invalid data type for 'Kind'");
}

TEST_F(ParamsTest, SettingTheValueAParameterHoldsWritesNothingAndCallsNoListener) {
  TTestParams params;
  params.Load();
  int calls = 0;
  params.addListener("Kind", TClientParamsListener([&] { ++calls; }));
  params.SetValue("Kind", 3);
  params.SetValue("Folder", "C:\\Share");
  // The different case must find the existing parameter. A new one named "enabled" would have been
  // written at once.
  params.SetValue("enabled", true);
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(Peek().GetValueNames(), IsEmpty());
}

TEST_F(ParamsTest, AChangeIsWrittenWithTheParametersTypeAfterTheListenersRanInOrder) {
  TTestParams params;
  params.Load();
  std::vector<std::string> calls;
  // Pins down the order from inside a listener: GetValue already gives 4 while the registry has no
  // Kind yet. So memory comes first, then the listeners, then the write.
  const TClientParamsListener first([&] {
    calls.push_back("first sees " + params.GetValue("Kind").ToString());
    EXPECT_FALSE(Peek().ValueExists("Kind")) << "listeners run before the write";
  });
  const TClientParamsListener second([&] { calls.push_back("second"); });
  params.addListener("Kind", first);
  params.addListener("KIND", second);
  params.addListener("Kind", first);  // already present: not added again

  params.SetValue("Kind", 4);
  params.SetValue("Enabled", false);
  params.SetValue("Folder", "D:\\Папка");
  // Exactly two calls: the repeated listener ran once, and the changes to Enabled and Folder did
  // not reach the listeners of Kind.
  EXPECT_THAT(calls, ElementsAre("first sees 4", "second"));

  TRegistry peek = Peek();
  EXPECT_EQ(peek.GetDataType("Kind"), TRegDataType::Integer);
  EXPECT_EQ(peek.ReadInteger("Kind"), 4);
  EXPECT_EQ(peek.GetDataType("Enabled"), TRegDataType::Integer);
  EXPECT_EQ(peek.ReadInteger("Enabled"), 0);
  EXPECT_EQ(peek.GetDataType("Folder"), TRegDataType::String);
  EXPECT_EQ(peek.ReadString("Folder"), "D:\\Папка");

  // A second store has no values in memory from the first, so what it returns beyond the defaults
  // must come from the registry.
  TTestParams reloaded;
  reloaded.Load();
  EXPECT_EQ(reloaded.GetValue("Kind"), TVariant(4));
  EXPECT_EQ(reloaded.GetValue("Enabled"), TVariant(false));
  EXPECT_EQ(reloaded.GetValue("Folder"), TVariant("D:\\Папка"));
}

TEST_F(ParamsTest, ABytesizedDefaultIsAnIntegerParameterStoredAsARegistryInteger) {
  TTestParams params;
  params.Defaults = [](TTestParams& p) { p.SetValue("Small", static_cast<std::uint8_t>(3)); };
  params.Load();
  EXPECT_EQ(params.ParamType("Small"), TParamType::tpInteger);
  // The value must differ from the default 3, or nothing would be written and there would be no
  // stored type to check.
  params.SetValue("Small", 5);
  EXPECT_EQ(Peek().GetDataType("Small"), TRegDataType::Integer);
  EXPECT_EQ(Peek().ReadInteger("Small"), 5);
}

TEST_F(ParamsTest, TheFirstSetDerivesTheTypeOrRefusesTheValue) {
  TTestParams params;
  params.Reset();
  EXPECT_EQ(params.ParamType("Kind"), TParamType::tpInteger);
  EXPECT_EQ(params.ParamType("Enabled"), TParamType::tpBool);
  EXPECT_EQ(params.ParamType("Folder"), TParamType::tpString);

  // Each value is tried as the first one for "New". A 64-bit integer has a message of its own,
  // which names the type and not the parameter. The others share the general message about a wrong
  // type.
  const struct {
    const char* Label;
    TVariant Value;
    const char* Error;
  } refused[] = {
      {"int64", TVariant(std::int64_t{5}), "EParamsError: Параметр int64 пока не обрабатывается"},
      {"double", TVariant(1.5), "EParamsError: Неверный тип параметра"},
      {"date", TVariant(TDateTime(2)), "EParamsError: Неверный тип параметра"},
      {"null", TVariant(), "EParamsError: Неверный тип параметра"},
      {"array", TVariant(TVariantArray{1, 2}), "EParamsError: Неверный тип параметра"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(ErrorOf<EParamsError>([&] { params.SetValue("New", c.Value); }), c.Error);
    // Also keeps the cases independent: had a refused value left an entry behind, the next case
    // would no longer be a first set.
    EXPECT_EQ(ErrorOf<EParamsError>([&] { params.GetValue("New"); }),
              "EParamsError: Параметр New не найден")
        << "the list is unchanged";
  }
  // Reset does not create the section, unlike Load, so an absent key proves that neither it nor
  // the refused values reached the registry.
  EXPECT_FALSE(Peek().HasCurrentKey()) << "nothing was written";

  // A new parameter set outside DeclareDefaults is written at once.
  params.SetValue("Extra", "x");
  EXPECT_EQ(Peek().ReadString("Extra"), "x");
}

TEST_F(ParamsTest, UndeclaredNamesRaise) {
  TTestParams params;
  params.Reset();
  const TClientParamsListener listener([] {});
  const std::string expected = "EParamsError: Параметр Nope не найден";
  EXPECT_EQ(ErrorOf<EParamsError>([&] { params.GetValue("Nope"); }), expected);
  EXPECT_EQ(ErrorOf<EParamsError>([&] { params.addListener("Nope", listener); }), expected);
  // An unknown parameter raises even on removal, whereas removing an unknown listener from a known
  // parameter is silently accepted.
  EXPECT_EQ(ErrorOf<EParamsError>([&] { params.removeListener("Nope", listener); }), expected);
}

TEST_F(ParamsTest, ResetPutsDefaultsBackWithoutWritingAndCallsListenersOfChangedValues) {
  TTestParams params;
  params.Load();
  params.SetValue("Kind", 5);
  std::vector<TParamMode> modes;
  // Records the mode during the call, which shows that listeners can tell a reset from an ordinary
  // change. A single entry is expected, as Kind goes from 5 back to 3 once.
  params.addListener("Kind", TClientParamsListener([&] { modes.push_back(params.Mode()); }));
  // Folder still holds its default, so restoring it is no change.
  params.addListener("Folder", TClientParamsListener([&] { ADD_FAILURE() << "Folder unchanged"; }));
  params.Reset();
  EXPECT_EQ(params.GetValue("Kind"), TVariant(3));
  EXPECT_THAT(modes, ElementsAre(TParamMode::mdSetDefault));
  EXPECT_EQ(params.Mode(), TParamMode::mdNormal);
  // Memory and registry now differ: 3 in the store, 5 on disk.
  EXPECT_EQ(Peek().ReadInteger("Kind"), 5) << "the registry keeps the stored value";
}

TEST_F(ParamsTest, ResetRestoresTheModeWhenDeclaringDefaultsFails) {
  TTestParams params;
  // Fails halfway: Kind is accepted, then the double 2.5 is refused and the exception leaves the
  // declaration while the default mode is still set.
  params.Defaults = [](TTestParams& p) {
    p.SetValue("Kind", 3);
    p.SetValue("Broken", 2.5);
  };
  EXPECT_THROW(params.Reset(), EParamsError);
  EXPECT_EQ(params.Mode(), TParamMode::mdNormal);
  // If the mode had stayed at setting defaults, this change from 3 to 4 would reach memory but not
  // the registry.
  params.SetValue("Kind", 4);
  EXPECT_EQ(Peek().ReadInteger("Kind"), 4) << "writing works again";
}

TEST_F(ParamsTest, ListenersAreIdentifiedByTheObjectTheyWereMadeAs) {
  TTestParams params;
  params.Reset();
  std::vector<std::string> calls;
  // Identity goes with the constructed object and its copies. The next listener does the same
  // thing but was built separately, so it counts as another one.
  const TClientParamsListener a([&] { calls.push_back("a"); });
  const TClientParamsListener sameCallableOtherListener([&] { calls.push_back("a"); });
  const TClientParamsListener copyOfA = a;
  params.addListener("Kind", a);
  params.addListener("Kind", copyOfA);  // the same listener
  params.addListener("Kind", sameCallableOtherListener);
  params.SetValue("Kind", 1);
  // Three additions give two calls. Comparing by behaviour would give one, and ignoring identity
  // would give three.
  EXPECT_THAT(calls, ElementsAre("a", "a"));

  calls.clear();
  params.removeListener("Kind", copyOfA);
  params.removeListener("Kind", copyOfA);   // no longer present: nothing happens
  params.removeListener("Folder", copyOfA);  // a parameter without listeners
  params.SetValue("Kind", 2);
  // The remaining call comes from the separately built listener, which the removals did not touch.
  EXPECT_THAT(calls, ElementsAre("a"));
}

TEST_F(ParamsTest, AListenerMayRemoveItselfWhileListenersRun) {
  TTestParams params;
  params.Reset();
  int calls = 0;
  // The callable has to name the listener that contains it, so the optional is declared first,
  // captured by reference and filled afterwards.
  std::optional<TClientParamsListener> self;
  self.emplace([&] {
    ++calls;
    // Changes the list of listeners while the store is going through it, which must not disturb
    // the running notification.
    params.removeListener("Kind", *self);
  });
  params.addListener("Kind", *self);
  params.SetValue("Kind", 1);
  params.SetValue("Kind", 2);
  // The second change finds no listener left.
  EXPECT_EQ(calls, 1);
}

TEST_F(ParamsTest, AFailedWriteKeepsTheNewValueInMemoryAndHasCalledTheListeners) {
  TTestParams params;
  params.Load();
  int calls = 0;
  params.addListener("Kind", TClientParamsListener([&] { ++calls; }));
  // Set only after Load, which needs write access to create the section.
  params.Registry().SetTypeAccess(TTypeAccess::tKEY_READ);
  EXPECT_THAT(ErrorOf<ERegistryException>([&] { params.SetValue("Kind", 9); }),
              HasSubstr("not open for writing"));
  // The failed write does not roll the value back to 3.
  EXPECT_EQ(params.GetValue("Kind"), TVariant(9));
  EXPECT_EQ(calls, 1);
}

TEST_F(ParamsTest, CurrentSectionChoosesTheKey) {
  TTestParams params;
  // Has to come before Load, which would otherwise create the default section and break the last
  // check.
  params.SetCurrentSection("Other");
  params.Load();
  params.SetValue("Kind", 7);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\TIV\\ParamsTest\\Other", false));
  EXPECT_EQ(reg.ReadInteger("Kind"), 7);
  EXPECT_FALSE(Peek().HasCurrentKey());
}

}  // namespace
}  // namespace olm
