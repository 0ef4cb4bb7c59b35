/*
 * Checks where the private runtime, temporary and application data folders are placed, and that
 * missing folders are created. Each test points the environment variables at a fresh temporary
 * folder, calls the function and inspects the result on disk. The runtime folder is also tried
 * with an entry already in its place that is not private to the user, which must raise an error.
 * The variables belong to the whole process, so they are set through scoped objects and the tests
 * cannot run side by side in one process.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "platform/exception.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;
using test::TScopedEnv;
using test::TTempDir;

// Uses lstat, so a symbolic link would be reported as itself and not as its target. The mask keeps
// the set-id and sticky bits, so a comparison with 0700 also proves that they are clear.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(RuntimeFolder, LivesUnderXdgRuntimeDirWithMode0700) {
  TTempDir runtime;
  // Declared after the folder it names, so it ends first and the variable does not outlive the
  // folder.
  TScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().string());
  EXPECT_EQ(PrivateRuntimeFolder(), runtime / "olm");
  // Asking for the temporary folder creates it inside the runtime folder, with the same mode.
  EXPECT_EQ(PrivateTempFolder(), runtime / "olm" / "tmp");
  EXPECT_EQ(ModeOf(runtime / "olm"), 0700);
  EXPECT_EQ(ModeOf(runtime / "olm" / "tmp"), 0700);
  EXPECT_EQ(PrivateTempFolder(), runtime / "olm" / "tmp");  // existing folders are accepted
}

// Without a usable XDG_RUNTIME_DIR the folder is olm-<uid> under TMPDIR.
TEST(RuntimeFolder, FallsBackToTmpdirWithoutAbsoluteRuntimeDir) {
  // Uses the effective user id, which can differ from the real one in a set-id program.
  const std::string folderName = "olm-" + std::to_string(geteuid());
  // The four values are unset, set but empty, relative, and absolute but not existing. The last
  // shows that a missing runtime folder is not created but passed over.
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/run"), std::optional<std::string>("/nonexistent/run")}) {
    TTempDir temp;
    TScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
    TScopedEnv tmpEnv("TMPDIR", temp.Path().string());
    EXPECT_EQ(PrivateRuntimeFolder(), temp / folderName) << runtime.value_or("(unset)");
    EXPECT_EQ(ModeOf(temp / folderName), 0700);
  }
}

// A folder that another user could read, replace or redirect is refused.
TEST(RuntimeFolder, RefusesFoldersThatAreNotPrivate) {
  struct TCase {
    const char* Name;
    // Puts the unsuitable entry at folder, the path the tested function will use. The second path
    // is a spare place for a link's target.
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> Make;
  };
  const TCase cases[] = {
      {"symlink to a private folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         // The target is private, so the link alone can be the reason for the refusal.
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"group-accessible", [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // Gives mode 0750: the owner's 0700 plus read and search for the group.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       }},
      {"world-writable", [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         // Gives mode 0707, open to others but not to the group.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::others_all);
       }},
      {"a file", [](const fs::path& folder, const fs::path&) { test::WriteFile(folder, "x"); }},
      {"owned by another user", [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         // The mode is already private, so the owner alone is wrong. A failed chown throws, as the
         // case would otherwise test a folder that is acceptable.
         if (chown(folder.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       }},
  };
  for (const TCase& c : cases) {
    if (std::string(c.Name) == "owned by another user" && geteuid() != 0) continue;  // needs root
    SCOPED_TRACE(c.Name);
    TTempDir temp;
    TScopedEnv runtimeEnv("XDG_RUNTIME_DIR", temp.Path().string());
    // The entry must be in place before the call, which would otherwise create a proper folder
    // itself.
    c.Make(temp / "olm", temp / "elsewhere");
    try {
      PrivateRuntimeFolder();
      ADD_FAILURE() << "accepted";
    } catch (const EOSError& e) {
      // Every kind of refusal gives the same code, even for a plain file, and the message names
      // the refused path.
      EXPECT_EQ(e.ErrorCode(), EPERM);
      EXPECT_NE(e.Message().find("\r" + (temp / "olm").string()), std::string::npos) << e.Message();
    }
  }
}

TEST(RoamingAppDataFolder, FollowsXdgDataHomeAndCreatesIt) {
  TTempDir temp;
  // Neither data nor home exists yet, so two levels have to be created.
  TScopedEnv env("XDG_DATA_HOME", (temp / "data/home").string());
  EXPECT_EQ(RoamingAppDataFolder(), temp / "data/home");
  EXPECT_TRUE(fs::is_directory(temp / "data/home"));
}

// An unset or relative XDG_DATA_HOME means $HOME/.local/share.
TEST(RoamingAppDataFolder, DefaultsUnderHome) {
  for (const std::optional<std::string>& dataHome : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    TTempDir home;
    // HOME is replaced as well, so the default folder is not made in the real home of whoever runs
    // the tests.
    TScopedEnv homeEnv("HOME", home.Path().string());
    TScopedEnv dataEnv("XDG_DATA_HOME", dataHome);
    EXPECT_EQ(RoamingAppDataFolder(), home / ".local/share");
    EXPECT_TRUE(fs::is_directory(home / ".local/share"));
  }
}

TEST(ForceDirectories, CreatesEveryMissingLevelAndAcceptsExistingOnes) {
  TTempDir temp;
  // The trailing slash must not count as a further, nameless level.
  ForceDirectories(temp / "a/b/c/");
  EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
  // No check follows these two calls, because an exception would fail the test.
  ForceDirectories(temp / "a/b");
  ForceDirectories(temp.Path());
}

TEST(ForceDirectories, RaisesWhenAFileIsInTheWay) {
  TTempDir temp;
  test::WriteFile(temp / "file", "x");
  try {
    ForceDirectories(temp / "file/sub");
    FAIL() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOTDIR);
    // The error names the file that blocks the way, not the longer path that was asked for.
    EXPECT_EQ(e.Message(), EOSError::FromCode(ENOTDIR, "\r" + (temp / "file").string()).Message());
  }
}

}  // namespace
}  // namespace olm::platform
