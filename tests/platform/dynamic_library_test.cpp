/*
 * Checks how a shared library is loaded, searched for exports, moved and unloaded, and what error
 * a failed load raises. Failure cases compare both the system error code and the whole message,
 * which one helper builds. The tests share one process and ask whether a path is loaded, so each
 * must let go of its libraries before it ends.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com.h"
#include "platform/exception.h"
#include "platform/runtime_dir.h"
#include "tests/platform/fixtures/fixtures.h"
#include "tests/platform/fixtures/test_classes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_dac_override.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;

// The message names the code, the system's text for it and the full path.
std::string LoadFailureMessage(int code, const fs::path& path) {
  // The parts are split by \r\n and then by a lone \r. A relative path is made absolute against
  // the current folder, so that folder must not change between the load and this call.
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + std::strerror(code) + "\r" +
         fs::absolute(path).string();
}

TEST(DynamicLibrary, LoadFailureTellsWhyAndWhere) {
  test::TTempDir temp;
  test::WriteFile(temp / "text.dll", "not a library");
  fs::create_directory(temp / "folder.dll");
  // Each case pairs a path with the errno value expected for it, so a folder, a text file and a
  // program are told apart.
  const std::pair<fs::path, int> cases[] = {
      {temp / "missing.dll", ENOENT},
      {"relative-missing.dll", ENOENT},  // reported with its full path
      {temp / "text.dll", ENOEXEC},
      {temp / "folder.dll", EISDIR},
      {test::HelperProgram(), ELIBBAD},  // an ELF file, but a program
  };
  for (const auto& [path, code] : cases) {
    try {
      TDynamicLibrary library(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), code) << path;
      EXPECT_EQ(e.Message(), LoadFailureMessage(code, path));
    }
  }
}

TEST(DynamicLibrary, UnreadableFileIsAccessDenied) {
  // Root may bypass file modes, so this guard has to be in place before the load is tried.
  const olm::test::TWithoutDacOverride asAnyUser;
  if (!asAnyUser.PermissionsApply()) GTEST_SKIP() << "root reads every file";
  test::TTempDir temp;
  fs::copy_file(test::TestClassesLibrary(), temp / "locked.dll");
  // The mode is cleared only after the copy, which needs to write the file.
  chmod((temp / "locked.dll").c_str(), 0);
  try {
    TDynamicLibrary library(temp / "locked.dll");
    FAIL() << "loaded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), LoadFailureMessage(EACCES, temp / "locked.dll"));
  }
}

TEST(DynamicLibrary, LooksUpExportsAndUnloads) {
  const fs::path path = test::TestClassesLibrary();
  // Holds only while nothing else in the process has the fixture library loaded.
  EXPECT_FALSE(TDynamicLibrary::IsLoaded(path));
  TDynamicLibrary library(path);
  EXPECT_TRUE(TDynamicLibrary::IsLoaded(path));
  EXPECT_NE(library.TrySymbol("DllGetClassObject"), nullptr);
  EXPECT_NE(library.TryFunction<TDllGetClassList>("DllGetClassList"), nullptr);
  EXPECT_EQ(library.TrySymbol("NoSuchExport"), nullptr);
  try {
    library.Symbol("NoSuchExport");
    FAIL() << "found";
  } catch (const EOSError& e) {
    // The throwing lookup reports a missing export as ENOSYS with the library's path, whereas
    // TrySymbol returns null.
    EXPECT_EQ(e.Message(), EOSError::FromCode(ENOSYS, "\r" + path.string()).Message());
  }

  TDynamicLibrary moved = std::move(library);
  // The source of a move is left empty, so only moved has a library to unload.
  EXPECT_FALSE(library.Loaded());
  EXPECT_TRUE(moved.Loaded());
  moved.Unload();
  EXPECT_FALSE(moved.Loaded());
  EXPECT_FALSE(TDynamicLibrary::IsLoaded(path));
  // A lookup after unloading gives null and does not raise.
  EXPECT_EQ(moved.TrySymbol("DllGetClassObject"), nullptr);
}

// A copy of a library in the temporary folder is a library of its own: the
// original file stays free, and the two do not share state.
TEST(DynamicLibrary, CopyLoadsIndependentlyOfTheOriginal) {
  const fs::path copy = PrivateTempFolder() / "olm_test_classes.dll.!!!";
  // Overwriting accepts a copy left by a run that ended before its cleanup.
  fs::copy_file(test::TestClassesLibrary(), copy, fs::copy_options::overwrite_existing);
  {
    TDynamicLibrary fromCopy(copy);
    EXPECT_TRUE(TDynamicLibrary::IsLoaded(copy));
    EXPECT_FALSE(TDynamicLibrary::IsLoaded(test::TestClassesLibrary()));
    TDynamicLibrary original(test::TestClassesLibrary());
    // The same export at two addresses means two separate images, each with its own data.
    EXPECT_NE(fromCopy.Symbol("TestLiveObjects"), original.Symbol("TestLiveObjects"));
  }
  // Both libraries were unloaded at the end of the scope, before the copy is deleted.
  EXPECT_FALSE(TDynamicLibrary::IsLoaded(copy));
  fs::remove(copy);
}

}  // namespace
}  // namespace olm::platform
