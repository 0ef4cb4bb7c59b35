/*
 * Exercises the path resolver and the real file operations on actual files in a temporary folder,
 * then looks at the disk for the outcome. The resolver tests build a small tree first, because the
 * native spelling of a backslash path depends on which entries exist when it is resolved.
 * Renaming, copying and resetting attributes report through an error code, so EXPECT_FALSE on such
 * a call means success and EXPECT_TRUE means failure. Each test makes its own folder, so they can
 * run in any order.
 */
#include "updater/engine/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "updater/engine/client_path_resolver.h"
#include "updater/engine/file_mask.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
// Because of lstat, a link would give its own mode and not that of its target.
mode_t ModeOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST(ResolveClientPath, FindsExistingEntriesWithoutRegardToCase) {
  TTempDir temp;
  const fs::path root = temp / "client";
  WriteFile(root / "Reports/Sub/a.rpt", "");
  WriteFile(root / "Отчёты/Файл.txt", "");
  // These two need a file system that tells case apart; elsewhere the second write would replace
  // the first.
  WriteFile(root / "dup/A.txt", "");
  WriteFile(root / "dup/a.txt", "");
  struct TCase {
    const char* Wire;
    const char* Native;  // relative to the root
  };
  const TCase cases[] = {
      {"reports\\SUB\\A.RPT", "/Reports/Sub/a.rpt"},
      {"REPORTS\\new\\Sub\\X.txt", "/Reports/new/Sub/X.txt"},  // kept as given from "new" on
      {"ОТЧЁТЫ\\файл.TXT", "/Отчёты/Файл.txt"},
      {"\\corelink.dll", "/corelink.dll"},
      {"Reports/./sub//A.rpt", "/Reports/Sub/a.rpt"},
      {"dup\\a.txt", "/dup/a.txt"},  // an exact match wins
      {"dup\\A.TXT", "/dup/A.txt"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ResolveClientPath(root.string(), c.Wire), root.string() + c.Native) << c.Wire;
    // A trailing slash on the root must not change the result or show up as a double slash.
    EXPECT_EQ(ResolveClientPath(root.string() + "/", c.Wire), root.string() + c.Native) << c.Wire;
  }
  // The first ".." only leads back to the root; the second would leave it.
  EXPECT_THROW(ResolveClientPath(root.string(), "Reports\\..\\..\\etc"), EArgumentException);
}

// One resolver serves a whole update: a name planned but not yet created takes
// its later case variants with it, and no path passes through a link.
TEST(ClientPathResolver, PlannedNamesAndLinks) {
  TTempDir temp;
  const fs::path root = temp / "client";
  WriteFile(root / "Reports/a.rpt", "");
  WriteFile(temp / "outside/x.txt", "");
  fs::create_directory_symlink(temp / "outside", root / "Linked");
  fs::create_symlink(temp / "outside/x.txt", root / "file-link");
  TClientPathResolver paths(root.string());
  EXPECT_EQ(paths.Resolve("NewDir\\One.txt"), (root / "NewDir/One.txt").string());
  // Nothing was created on disk since the call above, so the spelling can only come from what the
  // resolver remembers.
  EXPECT_EQ(paths.Resolve("newdir\\one.TXT"), (root / "NewDir/One.txt").string());
  EXPECT_EQ(paths.Resolve("REPORTS\\A.RPT"), (root / "Reports/a.rpt").string());
  EXPECT_EQ(paths.Resolve("FILE-LINK"), (root / "file-link").string());  // replaced, not followed
  // An existing file behind a link, a new name behind it in another case, and a link to a file
  // used as a folder.
  for (const char* through : {"Linked\\x.txt", "linked\\new\\y.txt", "FILE-LINK\\z"})
    EXPECT_THROW(paths.Resolve(through), EArgumentException) << through;
  // The client folder itself may be a link.
  fs::create_directory_symlink(root, temp / "client-link");
  // The result keeps the path of the link as given and does not switch to the folder it leads to.
  EXPECT_EQ(TClientPathResolver((temp / "client-link").string()).Resolve("reports\\a.rpt"),
            (temp / "client-link/Reports/a.rpt").string());
}

TEST(RealFileOps, RenameNeverOverwrites) {
  TTempDir temp;
  WriteFile(temp / "a", "A");
  WriteFile(temp / "b", "B");
  IFileOps& ops = RealFileOps();
  // A plain POSIX rename would silently replace "b", so the refusal has to come from the operation
  // itself.
  EXPECT_EQ(ops.RenameFile((temp / "a").string(), (temp / "b").string()),
            std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(ReadFile(temp / "a"), "A");
  EXPECT_EQ(ReadFile(temp / "b"), "B");
  EXPECT_FALSE(ops.RenameFile((temp / "a").string(), (temp / "c").string()));
  EXPECT_FALSE(ops.FileExists((temp / "a").string()));
  EXPECT_EQ(ReadFile(temp / "c"), "A");
}

TEST(RealFileOps, CopyKeepsPermissionBitsAndTimesAndReplacesTheTarget) {
  TTempDir temp;
  const fs::path source = temp / "src.dll";
  const fs::path target = temp / "dst.dll.~new";
  WriteFile(source, "new contents");
  ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
  // The first entry is the access time, the second the modification time checked below.
  const timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // The old copy has 28 bytes and the new contents 12, so a target that was not cut to length
  // would keep an old tail.
  WriteFile(target, "an older, longer staged copy");
  // An ordinary user cannot open a read-only file for writing, so the copy must cope with that.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);

  ASSERT_FALSE(RealFileOps().CopyFile(source.string(), target.string()));
  EXPECT_EQ(ReadFile(target), "new contents");
  EXPECT_EQ(ModeOf(target), 0750u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);

  // A failed copy must not leave an empty target behind.
  EXPECT_TRUE(RealFileOps().CopyFile((temp / "missing").string(), (temp / "out").string()));
  EXPECT_FALSE(fs::exists(temp / "out"));
}

TEST(RealFileOps, ResetAttributesMakesTheFileWritableByItsOwner) {
  TTempDir temp;
  const fs::path file = temp / "old.dll.~del";
  WriteFile(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_FALSE(RealFileOps().ResetAttributes(file.string()));
  // Only the owner's write bit is added: 0444 | 0200 = 0644.
  EXPECT_EQ(ModeOf(file), 0644u);

  // A link is left alone, and so is what it points to.
  const fs::path target = temp / "target";
  WriteFile(target, "t");
  ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
  fs::create_symlink(target, temp / "link.~del");
  // Plain chmod follows links, which would change the target's 0400 here.
  EXPECT_FALSE(RealFileOps().ResetAttributes((temp / "link.~del").string()));
  EXPECT_EQ(ModeOf(target), 0400u);
  EXPECT_TRUE(RealFileOps().ResetAttributes((temp / "missing").string()));
}

}  // namespace
}  // namespace olm
