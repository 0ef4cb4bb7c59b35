/*
 * Checks GUID parsing and printing, the reference counting and interface lookup of COM-style
 * objects, and the class factory that a plugin library exports. The GUID tests work on plain
 * values, and the object tests use a local class whose destructor sets a flag owned by the test.
 * The plugin tests load the fixture library anew for each test, take its exported functions by
 * name and go from class object to factory to instance. The exported live-object count then tells
 * whether those instances are gone, so references must be dropped before its last reading.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/dynamic_library.h"
#include "platform/exception.h"
#include "tests/platform/fixtures/fixtures.h"
#include "tests/platform/fixtures/test_classes.h"

namespace olm::platform {
namespace {

using test::ICalculator;
using test::IScaledCalculator;

// ---------------------------------------------------------------------------
// GUIDs

TEST(GUID, ParsesEitherCaseAndPrintsUpperCase) {
  // This spelling is both an input and the expected output, so the other two must come out in the
  // same form.
  constexpr const char* upper = "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}";
  for (const char* text : {upper, "{dd4edefa-9dff-4a53-993d-81df64c1eba9}", "{dD4eDeFa-9DfF-4a53-993D-81dF64C1eBa9}"}) {
    const TGUID guid = TGUID::Parse(text);
    EXPECT_EQ(guid.ToString(), upper) << text;
    EXPECT_EQ(guid, MakeGUID(upper));
  }
}

TEST(GUID, FieldsFollowTheTextInOrder) {
  // Declared constexpr so that the static_assert below also proves that MakeGUID works at compile
  // time.
  constexpr TGUID guid = MakeGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  static_assert(guid.Data1 == 0x01234567 && guid.Data2 == 0x89AB && guid.Data3 == 0xCDEF);
  // The first three groups are compared as numbers, but the last two are bytes in text order:
  // 0123-456789ABCDEF gives 01, 23, 45 and so on up to EF.
  const std::uint8_t data4[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(guid.Data4, data4, 8), 0);
  EXPECT_EQ(TGUID{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_LT(TGUID{}, guid);
}

TEST(GUID, MalformedTextIsAConversionError) {
  const char* cases[] = {
      "",
      "DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9",      // no braces
      "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA}",     // a digit short
      "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA90}",   // a digit long
      "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBG9}",    // not a digit
      "{DD4EDEFA 9DFF-4A53-993D-81DF64C1EBA9}",    // separator
      "{DD4EDEF-A9DFF-4A53-993D-81DF64C1EBA9}",    // separator misplaced
      "{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9]",
      "{+D4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}",
  };
  for (const char* text : cases) {
    try {
      TGUID::Parse(text);
      // A non-fatal failure lets the remaining malformed texts be tried too.
      ADD_FAILURE() << "parsed " << text;
    } catch (const EConvertError& e) {
      // The message must quote the input unchanged.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid GUID value");
    }
  }
}

// ---------------------------------------------------------------------------
// Objects and references (an object of this program)

class TLocalCalculator final : public TComObject<IScaledCalculator> {
 public:
  // Keeps a reference to the caller's flag, which must therefore outlive the object.
  explicit TLocalCalculator(bool& destroyed) : FDestroyed(destroyed) {}
  ~TLocalCalculator() override { FDestroyed = true; }
  THResult Add(std::int32_t a, std::int32_t b, std::int32_t* sum) noexcept override {
    *sum = a + b;
    return S_OK;
  }
  THResult Fail() noexcept override { return E_FAIL; }
  // Returns the value unscaled, unlike the plugin's calculator, which turns 7 into 70.
  THResult Scale(std::int32_t value, std::int32_t* scaled) noexcept override {
    *scaled = value;
    return S_OK;
  }

 private:
  bool& FDestroyed;
};

TEST(ComObject, QueryInterfaceFollowsTheRules) {
  bool destroyed = false;
  // Attach takes over the reference a new object starts with, so no AddRef is needed and the
  // pointer's end releases it.
  auto object = TComPtr<IScaledCalculator>::Attach(new TLocalCalculator(destroyed));
  TComPtr<IUnknown> unknown1 = object.As<IUnknown>();
  // Takes the detour through ICalculator, so that the comparison below covers a second route to
  // IUnknown.
  TComPtr<IUnknown> unknown2 = object.As<ICalculator>().As<IUnknown>();
  EXPECT_EQ(unknown1.Get(), unknown2.Get());  // one identity, whatever the way
  EXPECT_TRUE(object.As<ICalculator>());      // the interface that IScaledCalculator extends
  EXPECT_EQ(object.As<IScaledCalculator>().Get(), object.Get());

  // Starts as a non-null pointer, so the null found afterwards proves that the refused query
  // cleared it.
  void* out = &destroyed;
  EXPECT_EQ(object->QueryInterface(IClassFactory::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object->QueryInterface(IUnknown::IID, nullptr), E_POINTER);
  // The temporary references taken above were all balanced, and object still holds its own.
  EXPECT_FALSE(destroyed);
}

TEST(ComObject, LastReleaseDestroysIt) {
  bool destroyed = false;
  {
    auto object = TComPtr<ICalculator>::Attach(new TLocalCalculator(destroyed));
    TComPtr<ICalculator> copy = object;
    // A copy adds a reference and a move only hands one over: Attach leaves 1, the copy makes 2,
    // the move keeps 2, and the AddRef below returns 3.
    TComPtr<ICalculator> moved = std::move(object);
    EXPECT_FALSE(object);
    EXPECT_EQ(moved->AddRef(), 3U);  // copy, moved, and this one
    EXPECT_EQ(moved->Release(), 2U);
    // Leaves moved as the sole holder, and the object must survive that.
    copy.Reset();
    EXPECT_FALSE(destroyed);
    // Detach gives up the pointer without releasing it and Attach takes it without adding, so the
    // count stays at 1 and the end of adopted destroys the object.
    ICalculator* raw = moved.Detach();
    auto adopted = TComPtr<ICalculator>::Attach(raw);
  }
  EXPECT_TRUE(destroyed);
}

// ---------------------------------------------------------------------------
// A class of a plugin library

class PluginLibrary : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers below look up their functions in it, and members
  // are destroyed in reverse order.
  TDynamicLibrary FLibrary{test::TestClassesLibrary()};
  TDllGetClassObject* FGetClassObject = FLibrary.Function<TDllGetClassObject>("DllGetClassObject");
  TDllGetClassList* FGetClassList = FLibrary.Function<TDllGetClassList>("DllGetClassList");
  test::TTestLiveObjects* FLiveObjects = FLibrary.Function<test::TTestLiveObjects>("TestLiveObjects");

  // A failure here is recorded but does not end the test, because a fatal assertion cannot be used
  // in a function that returns a value. Callers must check the result before using it.
  TComPtr<IClassFactory> Factory() {
    TComPtr<IClassFactory> factory;
    EXPECT_EQ(FGetClassObject(&test::kCalculatorClassId, &IClassFactory::IID, factory.PutVoid()), S_OK);
    return factory;
  }
};

TEST_F(PluginLibrary, ListsItsClasses) {
  const TClassEntry* entries = nullptr;
  // Starts at a value no list can have, so the call has to write the count.
  std::int32_t count = -1;
  ASSERT_EQ(FGetClassList(&entries, &count), S_OK);
  // Fatal, because the lines below read the first entry.
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(entries[0].LibraryName, "OLMTESTLib");
  EXPECT_STREQ(entries[0].ClassName, "Calculator");
  EXPECT_EQ(entries[0].ClassId, test::kCalculatorClassId);
}

TEST_F(PluginLibrary, OffersAFactoryOnlyForItsClasses) {
  void* out = this;
  // An interface id serves here as a class id that the library does not offer.
  EXPECT_EQ(FGetClassObject(&IUnknown::IID, &IClassFactory::IID, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class is known, but its class object is a factory and not a calculator.
  EXPECT_EQ(FGetClassObject(&test::kCalculatorClassId, &ICalculator::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(FGetClassObject(&test::kCalculatorClassId, &IClassFactory::IID, nullptr), E_POINTER);
}

TEST_F(PluginLibrary, CreatesObjectsThatDieWithTheirLastReference) {
  {
    TComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);

    TComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUnknown::IID, object.PutVoid()), S_OK);
    // The factory is held as well, yet the count is 1, so it covers instances and not factories.
    EXPECT_EQ(FLiveObjects(), 1);

    const TComPtr<ICalculator> calculator = object.As<ICalculator>();
    ASSERT_TRUE(calculator);
    std::int32_t sum = 0;
    EXPECT_EQ(calculator->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(calculator->Fail(), E_FAIL);  // thrown inside, a code outside

    std::int32_t scaled = 0;
    EXPECT_EQ(calculator.As<IScaledCalculator>()->Scale(7, &scaled), S_OK);
    EXPECT_EQ(scaled, 70);
    EXPECT_FALSE(calculator.As<IClassFactory>());

    void* out = this;
    // Any non-null outer object asks for aggregation, which the factory refuses.
    TComPtr<IUnknown> outer = object;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IUnknown::IID, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IClassFactory::IID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(FLiveObjects(), 1);  // the refused object is gone again
  }
  // The scope above has released the factory and every instance, while the library itself is still
  // loaded and can be asked.
  EXPECT_EQ(FLiveObjects(), 0);
}

}  // namespace
}  // namespace olm::platform
