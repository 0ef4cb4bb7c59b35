// The class registry over small test libraries: registration by file and by mask,
// object creation by identifier and by name, and every error of those paths.

#include "updater/server/corba/class_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/exception.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/server/test_libraries/test_widget.h"
#include "updater/server/corba/com_error.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
using platform::TGUID;
using test::IWidget;

// The build supplies this folder of small test libraries through a macro.
const fs::path kLibs = OLM_TEST_COM_LIBS;

// An object without the widget interface gives a placeholder text, so a wrong object fails the
// comparison instead of causing a null dereference.
std::string WidgetName(const platform::TComPtr<platform::IUnknown>& object) {
  const auto widget = object.As<IWidget>();
  return widget ? widget->Name() : "<no widget>";
}

// The tail that creation errors carry once the library is known: its file name and the class
// identifier, on lines separated by a bare carriage return.
std::string Suffix(const std::string& file, const TGUID& classId) {
  return "\r\rОшибка при создании COM-объекта:\rБиблиотека: " + file + "\rКласс: " + classId.ToString();
}

class ClassRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FWidgets = (FDir / "widgets.ocx").string();
    // Each test registers its own copy, so it may delete the file without harming the others.
    fs::copy_file(kLibs / "widgets.ocx", FWidgets);
    FRegistry.RegisterLibrary(FWidgets);
  }

  test::TTempDir FDir;
  std::string FWidgets;
  // Declared last and therefore destroyed first, before the temporary folder goes away.
  TClassRegistry FRegistry;
};

TEST_F(ClassRegistryTest, CreatesRegisteredClassesByIdentifierAndByName) {
  EXPECT_EQ(WidgetName(FRegistry.CreateObject(test::kWidgetClassId)), "Widget");
  // The explicit string_view selects the overload that looks up a name; names are matched without
  // regard to case.
  for (const char* name : {"WidgetsLib.Gadget", "WIDGETSLIB.GADGET", "widgetslib.gadget"})
    EXPECT_EQ(WidgetName(FRegistry.CreateObject(std::string_view(name))), "Gadget") << name;
  EXPECT_EQ(FRegistry.LibraryOf(test::kGadgetClassId), FWidgets);
  EXPECT_EQ(FRegistry.ClassIdOf("widgetsLib.widget"), test::kWidgetClassId);
}

TEST_F(ClassRegistryTest, LoadedLibraryServesEvenWhenItsFileIsGone) {
  // The library was loaded at registration, and creating an object must not go back to the file.
  fs::remove(FWidgets);
  EXPECT_EQ(WidgetName(FRegistry.CreateObject(test::kWidgetClassId)), "Widget");
}

TEST_F(ClassRegistryTest, CreationErrors) {
  const TGUID unknown = platform::MakeGUID("{00000000-1111-2222-3333-444444444444}");
  // An unregistered class has no library to name, so this message, like the one for an unknown
  // name, comes without the tail.
  EXPECT_EQ(test::RaisedText<Exception>([&] { FRegistry.CreateObject(unknown); }),
            "Класс {00000000-1111-2222-3333-444444444444} не зарегистрирован.");
  EXPECT_EQ(test::RaisedText<Exception>([&] { FRegistry.CreateObject(std::string_view("WidgetsLib.Nothing")); }),
            "Класс WidgetsLib.Nothing не зарегистрирован.");
  // Listed by the library, not served by its factory.
  EXPECT_EQ(test::RaisedText<Exception>([&] { FRegistry.CreateObject(test::kGhostClassId); }),
            kNoClassFactoryText + Suffix(FWidgets, test::kGhostClassId));
  // The factory fails to make the object.
  EXPECT_EQ(test::RaisedText<EOleSysError>([&] { FRegistry.CreateObject(test::kBrokenClassId); }),
            "Unspecified error (0x80004005)" + Suffix(FWidgets, test::kBrokenClassId));

  // A library without the factory export: the system error, with the lines.
  const std::string listOnly = (FDir / "listonly.ocx").string();
  // This library registers without an error; the failure shows up when an object is requested.
  fs::copy_file(kLibs / "listonly.ocx", listOnly);
  FRegistry.RegisterLibrary(listOnly);
  try {
    FRegistry.CreateObject(test::kThingClassId);
    ADD_FAILURE() << "nothing raised";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOSYS);
    // Just the end of the message is compared, because the text before it comes from the system.
    EXPECT_TRUE(std::string(error.what()).ends_with(Suffix(listOnly, test::kThingClassId))) << error.what();
  }
}

TEST_F(ClassRegistryTest, RegistrationErrorsAreSystemErrors) {
  test::WriteFile(FDir / "text.ocx", "not a library");
  fs::copy_file(kLibs / "nolist.ocx", FDir / "nolist.ocx");
  struct TCase {
    const char* File;
    int Code;
  };
  // One missing file, one that is not a loadable library, and one that yields ENOSYS, the code
  // that the missing factory export gives above. The same registry takes all three, so a failed
  // registration must not stop it from accepting the next call.
  for (const TCase& c : {TCase{"missing.ocx", ENOENT}, TCase{"text.ocx", ENOEXEC}, TCase{"nolist.ocx", ENOSYS}}) {
    SCOPED_TRACE(c.File);
    try {
      FRegistry.RegisterLibrary((FDir / c.File).string());
      ADD_FAILURE() << "nothing raised";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << error.what();
    }
  }
}

TEST(ClassRegistryFilesTest, MaskRegistersEveryMatchingFileAndTheLastOneWins) {
  test::TTempDir dir;
  fs::create_directories(dir / "sub");
  // The same library is copied under three names, so all copies offer the same classes and
  // LibraryOf reveals which was registered last.
  for (const char* name : {"a.ocx", "B.OCX", "sub/c.ocx"}) fs::copy_file(kLibs / "widgets.ocx", dir / name);
  test::WriteFile(dir / "d.txt", "not matched");

  TClassRegistry registry;
  // Doubled delimiters collapse; the folder gets its trailing delimiter.
  registry.RegisterFiles(dir.Path().string() + "//", "*.ocx");
  EXPECT_TRUE(registry.IsLoaded(dir.Path().string() + "/a.ocx"));
  EXPECT_TRUE(registry.IsLoaded(dir.Path().string() + "/B.OCX"));
  // The mask applies to the folder itself and does not descend into subfolders.
  EXPECT_FALSE(registry.IsLoaded(dir.Path().string() + "/sub/c.ocx"));
  // Both files match, and a.ocx wins because it comes after B.OCX: in byte order a capital B sorts
  // before a small a.
  EXPECT_EQ(registry.LibraryOf(test::kWidgetClassId), dir.Path().string() + "/a.ocx");

  // A mask may carry a subfolder, a backslash and another case. The later registration takes the
  // class over from a.ocx.
  registry.RegisterFiles(dir.Path().string(), "sub\\C.*");
  EXPECT_EQ(registry.LibraryOf(test::kWidgetClassId), dir.Path().string() + "/sub/c.ocx");
  EXPECT_EQ(WidgetName(registry.CreateObject(test::kWidgetClassId)), "Widget");

  registry.RegisterFiles((dir / "missing").string(), "*.ocx");  // no such folder: nothing
}

TEST(RegisteredLibraryCopyTest, CopyServesTheClassesAndGoesAway) {
  test::TTempDir dir;
  const fs::path source = dir / "widgets.ocx";
  const fs::path copy = dir / "widgets.ocx.!!!";
  fs::copy_file(kLibs / "widgets.ocx", source);
  TClassRegistry registry;
  {
    // The constructor makes the copy and registers it, and the end of the scope undoes both.
    // Objects are therefore served from the copy, which leaves the original free to be removed.
    const TRegisteredLibraryCopy libraryCopy(source, copy, registry);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(registry.LibraryOf(test::kWidgetClassId), copy.string());
    EXPECT_EQ(WidgetName(registry.CreateObject(test::kWidgetClassId)), "Widget");
    // The original may now be replaced.
    fs::remove(source);
  }
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(registry.IsLoaded(copy.string()));
}

TEST(RegisteredLibraryCopyTest, FailedRegistrationLeavesNoCopy) {
  test::TTempDir dir;
  fs::copy_file(kLibs / "nolist.ocx", dir / "nolist.ocx");
  TClassRegistry registry;
  // Here the copy can be made but not registered, so the constructor has to delete it before the
  // error leaves: no destructor runs for an object that was not fully constructed.
  EXPECT_THROW(TRegisteredLibraryCopy(dir / "nolist.ocx", dir / "copy.!!!", registry), EOSError);
  EXPECT_FALSE(fs::exists(dir / "copy.!!!"));
  // Here there is no source to copy, and again nothing may remain under the copy's name.
  EXPECT_THROW(TRegisteredLibraryCopy(dir / "missing.ocx", dir / "copy.!!!", registry), EOSError);
  EXPECT_FALSE(fs::exists(dir / "copy.!!!"));
}

TEST(RegisterClassLibrariesTest, LibPathEntriesOrEveryOcxOfTheProgramFolder) {
  test::TTempDir dir;
  fs::create_directories(dir / "my libs");
  fs::copy_file(kLibs / "widgets.ocx", dir / "a.ocx");
  fs::copy_file(kLibs / "widgets.ocx", dir / "my libs" / "w.dll");
  // The relative entries below are resolved against the program folder, so the current folder is
  // remembered to show that the call does not leave it changed.
  const fs::path before = fs::current_path();
  struct TCase {
    const char* LibPath;
    const char* Registered;  // the library of the widget class afterwards
  };
  for (const TCase& c : {TCase{"", "/a.ocx"}, TCase{"   ", "/a.ocx"},
                         TCase{" \"my libs/*.dll\" ; missing.ocx", "my libs/w.dll"},
                         // Unquoted, the path is split at its blank: nothing matches.
                         TCase{"my libs/*.dll", nullptr}}) {
    SCOPED_TRACE(c.LibPath);
    TClassRegistry registry;
    RegisterClassLibraries(c.LibPath, dir.Path(), registry);
    const std::optional<std::string> library = registry.LibraryOf(test::kWidgetClassId);
    if (c.Registered == nullptr) {
      EXPECT_EQ(library, std::nullopt);
    } else {
      // A leading slash marks a name to be completed with the program folder; a listed entry is
      // registered under its relative name as written.
      const std::string expected =
          c.Registered[0] == '/' ? dir.Path().string() + c.Registered : std::string(c.Registered);
      EXPECT_EQ(library, expected);
      // This also works for the relative name after the current folder has been restored, since
      // the library is already loaded.
      EXPECT_EQ(WidgetName(registry.CreateObject(test::kWidgetClassId)), "Widget");
    }
    EXPECT_EQ(fs::current_path(), before);  // the current folder is restored
  }
}

}  // namespace
}  // namespace olm
