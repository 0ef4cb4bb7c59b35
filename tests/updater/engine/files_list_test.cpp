/*
 * Builds file lists from masks over real folders and checks their names, order, sizes, times and
 * CRCs, then compares pairs of files directly. BuildFileList fills and sorts a list; after that an
 * index leads to both the name and the TFileInfo of one entry. Names in a list are relative to the
 * root and use backslashes, while TFileInfo holds native paths. A CRC is read when first asked
 * for, or for the whole list by TakeCRCs. Tests that depend on denied access are skipped where
 * permission bits do not bind the process.
 */
#include "updater/engine/files_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "platform/exception.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_dac_override.h"
#include "updater/engine/file_mask.h"

namespace olm {
namespace {

using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// The low 32 bits of this value are 1, so a size cut to 32 bits would pass for a file of one byte.
constexpr int64_t kAbove4GB = (int64_t{1} << 32) + 1;

// Sets a file's last-write time (seconds since the epoch plus nanoseconds).
void SetMTime(const fs::path& file, time_t seconds, long nanos = 0) {
  // Access and modification time get the same value. A failed ASSERT here leaves only this helper,
  // and the calling test goes on.
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Extending an empty file with ftruncate sets its length without writing data, so a size above 4
// GB costs hardly any disk space where the file system supports holes.
void MakeSparse(const fs::path& file, int64_t size) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Keeps the list's order and its duplicates, so that comparing the result checks both.
std::vector<std::string> Strings(const TFilesList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

class FilesListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(FRoot / "client.ini", "ini");
    WriteFile(FRoot / "Core.BPL", "core");
    WriteFile(FRoot / ".hidden.bpl", "h");
    WriteFile(FRoot / "Reports/a.rpt", "abc");
    WriteFile(FRoot / "Reports/b.txt", "b");
    WriteFile(FRoot / "Reports/Old.rpt/c.rpt", "c");  // a folder that matches the last part
    WriteFile(FRoot / "Отчёты/Итог.RPT", "итог");
  }

  // Must stay declared before FRoot, whose initializer uses it. As the root is a subfolder, tests
  // can put other trees beside it without the masks seeing them.
  TTempDir FTemp;
  fs::path FRoot = FTemp / "root";
};

TEST_F(FilesListTest, ListsEveryMaskMatchSortedWithoutRegardToCase) {
  // Each mask adds its own matches and the empty one adds none: 2 for "*.BPL", 3 for "*.*" and 1
  // for each report mask make the 7 entries below. Folder names come out as spelled on disk, not
  // as in the mask.
  TFilesList list;
  ASSERT_TRUE(
      list.BuildFileList({"*.BPL", "", "*.*", "Reports\\*.rpt", "ОТЧЁТЫ\\*.rpt"}, FRoot.string()));
  // "*.BPL" and "*.*" both select the bpl files; subfolders matching the last part
  // ("Reports" for "*.*", "Old.rpt" for "*.rpt") are not entered.
  EXPECT_EQ(Strings(list),
            (std::vector<std::string>{".hidden.bpl", ".hidden.bpl", "client.ini", "Core.BPL",
                                      "Core.BPL", "Reports\\a.rpt", "Отчёты\\Итог.RPT"}));
  const TFileInfo* report = list.GetData(list.IndexOf("REPORTS\\A.RPT"));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Path(), (FRoot / "Reports").string());
  EXPECT_EQ(report->FileName(), "a.rpt");
  EXPECT_EQ(report->FullPath(), (FRoot / "Reports/a.rpt").string());
  EXPECT_EQ(report->Size(), 3);
}

// The part "a" matches the file "a" and the folder "A" alike, so the file is listed although the
// mask has a further part. "y.txt" lies one level below the last part and stays out.
TEST_F(FilesListTest, FilesAndFoldersOfOneLevelMatchTheSamePart) {
  const fs::path root = FTemp / "same";
  WriteFile(root / "a", "file a");
  WriteFile(root / "A/x.txt", "x");
  WriteFile(root / "A/deep/y.txt", "y");
  WriteFile(root / "b.txt", "b");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"a\\*.*"}, root.string()));
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"a", "A\\x.txt"}));
}

TEST_F(FilesListTest, FileTimeIsLocalTimeTruncatedToTheMillisecond) {
  const fs::path file = FRoot / "client.ini";
  const time_t seconds = 1614834367;  // 2021-03-04 05:06:07 UTC
  // One nanosecond short of 892 ms, so rounding instead of truncating would give 892.
  SetMTime(file, seconds, 891'999'999);
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"client.ini"}, FRoot.string()));
  const auto expected =
      std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(891);
  EXPECT_EQ(list.GetData(0)->FileTime(), FromSystemTime(expected));
  EXPECT_EQ(DecodeDateTime(list.GetData(0)->FileTime()).Millisecond, 891);
  // An entry filled from the listing and one made from a path alone must agree on the time, or the
  // same file would seem changed.
  EXPECT_EQ(TFileInfo(file.string()).FileTime(), list.GetData(0)->FileTime());
}

TEST_F(FilesListTest, NothingFoundGivesFalseAndNoList) {
  std::unique_ptr<TFilesList> list = std::make_unique<TFilesList>();
  // The list passed in exists beforehand, so the null afterwards shows that a failed build drops
  // it.
  EXPECT_FALSE(TFilesList::BuildFileList({"*.*"}, (FTemp / "missing").string(), list));
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(TFilesList::BuildFileList({"*.exe", "Reports\\*.exe"}, FRoot.string(), list));
  EXPECT_EQ(list, nullptr);
  ASSERT_TRUE(TFilesList::BuildFileList({"*.ini"}, FRoot.string(), list));
  EXPECT_EQ(list->Count(), 1);

  TFilesList rebuilt;
  ASSERT_TRUE(rebuilt.BuildFileList({"*.*"}, FRoot.string()));
  // The member form keeps the object but empties it, so entries of the earlier build do not
  // survive a failed one.
  EXPECT_FALSE(rebuilt.BuildFileList({"*.*"}, (FTemp / "missing").string()));
  EXPECT_EQ(rebuilt.Count(), 0);
}

TEST_F(FilesListTest, InvalidMaskRaisesAndKeepsWhatWasAdded) {
  TFilesList list;
  // The second mask holds three backslashes in a row. "client.ini" from the mask before it stays,
  // while "Core.BPL" is missing because the mask after it adds nothing.
  EXPECT_THROW(list.BuildFileList({"*.ini", "Reports\\\\\\*.rpt", "*.BPL"}, FRoot.string()),
               EArgumentException);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"client.ini"}));
}

TEST_F(FilesListTest, SizesAboveFourGigabytesKeepAll64Bits) {
  MakeSparse(FRoot / "big.dat", kAbove4GB);
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"big.dat"}, FRoot.string()));
  EXPECT_EQ(list.GetData(0)->Size(), kAbove4GB);
}

// Entries are typed from the listing itself: what is not a regular file once links
// are followed never enters the list, and a link to a folder is never entered.
TEST_F(FilesListTest, LinksToFilesCountAsFilesAndNothingElseButFilesIsListed) {
  const fs::path root = FTemp / "kinds";
  WriteFile(root / "plain.bpl", "plain");
  WriteFile(FTemp / "outside/target.bpl", "target of a link");
  WriteFile(FTemp / "outside/inner.bpl", "inner");
  fs::create_symlink(FTemp / "outside/target.bpl", root / "link.bpl");
  // Its target does not exist, so following the link finds no regular file.
  fs::create_symlink(FTemp / "outside/absent.bpl", root / "dangling.bpl");
  fs::create_directory_symlink(FTemp / "outside", root / "folder-link.bpl");
  fs::create_directory(root / "folder.bpl");
  ASSERT_EQ(::mkfifo((root / "pipe.bpl").c_str(), 0600), 0);
  TFilesList list;
  // The first part "*" matches the files of the root itself. It also matches "folder-link.bpl",
  // and entering that would add "inner.bpl" and "target.bpl" to the result.
  ASSERT_TRUE(list.BuildFileList({"*\\*.bpl"}, root.string()));
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"link.bpl", "plain.bpl"}));
  EXPECT_EQ(list.GetData(0)->Size(), 16);  // the target's
  EXPECT_EQ(list.GetData(0)->CRC32(), TFileInfo((FTemp / "outside/target.bpl").string()).CRC32());
}

TEST_F(FilesListTest, UnreadableSubfolderRaisesInsteadOfListingNothing) {
  // Root may pass over permission bits, which would make the folder readable after all. The object
  // has to live until the last check that relies on denied access.
  const olm::test::TWithoutDacOverride asAnyUser;
  if (!asAnyUser.PermissionsApply()) GTEST_SKIP() << "root reads every folder";
  fs::permissions(FRoot / "Reports", fs::perms::none);
  TFilesList list;
  EXPECT_THROW(list.BuildFileList({"Reports\\*.rpt"}, FRoot.string()), EOSError);
  // The masks are scanned side by side, yet the first failing one in mask order
  // raises, after what the masks before it found; an invalid mask after it does not.
  EXPECT_THROW(list.BuildFileList({"*.ini", "Reports\\*.rpt", "Bad\\\\\\*.x", "*.BPL"}, FRoot.string()),
               EOSError);
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"client.ini"}));
  // Without these rights an ordinary user could neither list nor delete what the folder holds,
  // which would get in the way of cleaning up.
  fs::permissions(FRoot / "Reports", fs::perms::owner_all);
}

TEST_F(FilesListTest, FindsEntriesCaseInsensitivelyOnceSorted) {
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.BPL", "*.*"}, FRoot.string()));
  // The order is ".hidden.bpl" twice, "client.ini", then "Core.BPL" at 3 and 4.
  EXPECT_EQ(list.IndexOf("CORE.bpl"), 3);  // the first of the two entries
  // A folder is not an entry, even when listed files lie below it.
  EXPECT_EQ(list.IndexOf("отчёты"), -1);
  const TFileInfo* core = list.GetData(3);
  EXPECT_EQ(list.IndexOfData(core), 3);
  list.Delete(3);
  EXPECT_EQ(list.IndexOf("core.bpl"), 3);
  // The second "Core.BPL" has moved up to 3, but it has a TFileInfo of its own. The search goes by
  // object and not by name, and the test uses the old pointer only as an address.
  EXPECT_EQ(list.IndexOfData(core), -1);
}

// A tree large enough for the CRC pass to read with several threads: small files
// and big ones, so the readers take them in another order than the list's.
TEST_F(FilesListTest, TakeCRCsGivesEachFileItsOwnCrc) {
  const fs::path root = FTemp / "many";
  std::vector<std::pair<std::string, std::string>> contents;
  for (int i = 0; i < 40; ++i) {
    // Files 0, 10, 20 and 30 get 3 MiB plus i bytes; the others are small, for example 137 bytes
    // for i = 1.
    const std::size_t size = i % 10 == 0 ? (std::size_t{3} << 20) + i : 100 + i * 37;
    std::string bytes(size, '\0');
    // The bytes depend on i as well as on the position, so that a CRC stored with the wrong file
    // is noticed.
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + i * 7) >> 3);
    // Names run from "f100" to "f139". With three digits throughout, sorting keeps the order of
    // creation, and contents[i] belongs to list entry i.
    const std::string name = "f" + std::to_string(100 + i) + ".bpl";
    WriteFile(root / name, bytes);
    contents.emplace_back(name, std::move(bytes));
  }
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.bpl"}, root.string()));
  list.TakeCRCs();
  ASSERT_EQ(list.Count(), 40);
  for (int i = 0; i < list.Count(); ++i)
    EXPECT_EQ(list.GetData(i)->CRC32(), Crc32(contents[static_cast<std::size_t>(i)].second))
        << list.Strings(i);
}

TEST_F(FilesListTest, TakeCRCsRaisesTheFirstUnreadableFileInListOrder) {
  const olm::test::TWithoutDacOverride asAnyUser;
  if (!asAnyUser.PermissionsApply()) GTEST_SKIP() << "root reads every file";
  const fs::path root = FTemp / "unreadable";
  WriteFile(root / "a.bpl", "a");
  // Readable but large, so with several readers "c.bpl" may fail while others are still at work.
  // The error raised must name "a.bpl" whichever failure comes first.
  WriteFile(root / "b.bpl", std::string(std::size_t{9} << 20, 'b'));
  WriteFile(root / "c.bpl", "c");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.bpl"}, root.string()));
  fs::permissions(root / "a.bpl", fs::perms::none);
  fs::permissions(root / "c.bpl", fs::perms::none);
  try {
    list.TakeCRCs();
    ADD_FAILURE() << "no error raised";
  } catch (const EOSError& e) {
    EXPECT_NE(std::string(e.what()).find("a.bpl"), std::string::npos) << e.what();
  }
}

// CompareFilesEquals on a fixture of files with chosen sizes, times and contents.
class CompareFilesTest : public ::testing::Test {
 protected:
  // Most pairs differ in a single property: "abc" and "xyz" in contents, "abc" and "abc_later" by
  // one second, "abc" and "abcd" by one byte of size. A wrong result then points to the property
  // that was misjudged.
  void SetUp() override {
    Make("empty1", "", kTime);
    Make("empty2", "", kTime + 3600);
    Make("one", "1", kTime);
    Make("abc", "abc", kTime);
    Make("xyz", "xyz", kTime);
    Make("abc2", "abc", kTime);
    Make("abc_later", "abc", kTime + 1);
    Make("abcd", "abcd", kTime);
    MakeSparse(FTemp / "big", kAbove4GB);
    SetMTime(FTemp / "big", kTime);
  }
  void Make(const std::string& name, const std::string& content, time_t time) {
    // Has to come before the time is set, since writing would replace it with the current time.
    WriteFile(FTemp / name, content);
    SetMTime(FTemp / name, time);
  }
  // An empty name is passed on as empty; joined with FTemp it would name the folder itself.
  std::string Name(const char* name) const { return *name ? (FTemp / name).string() : ""; }

  static constexpr time_t kTime = 1600000000;
  TTempDir FTemp;
};

TEST_F(CompareFilesTest, ComparesSizeTimeAndOptionallyCrc) {
  struct TCase {
    const char* A;
    const char* B;
    bool UseCRC;
    bool Equal;
  };
  // A missing file or an empty name on either side makes the pair unequal. "big" is compared only
  // without CRC, which spares reading more than 4 GB.
  const TCase cases[] = {
      {"empty1", "empty2", false, true},  // empty files describe as nothing
      {"empty1", "empty2", true, true},   {"empty1", "one", false, false},
      {"abc", "xyz", false, true},  // same size and time: contents not read
      {"abc", "xyz", true, false},        {"abc", "abc2", true, true},
      {"abc", "abc_later", false, false}, {"abc", "abcd", false, false},
      {"one", "big", false, false},  // sizes 1 and 2^32 + 1
      {"big", "big", false, true},        {"abc", "missing", false, false},
      {"missing", "abc", false, false},   {"", "abc", false, false},
      {"abc", "", false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TFileInfo::CompareFilesEquals(Name(c.A), Name(c.B), c.UseCRC), c.Equal)
        << c.A << " / " << c.B << " crc " << c.UseCRC;
  }
  // The results are ignored here. What counts is that each call leaves its last argument in
  // UseCRCCompare, where it stays until the next call.
  TFileInfo::CompareFilesEquals(Name("abc"), Name("xyz"), true);
  EXPECT_TRUE(UseCRCCompare);
  TFileInfo::CompareFilesEquals(Name("abc"), Name("xyz"), false);
  EXPECT_FALSE(UseCRCCompare);
}

TEST_F(CompareFilesTest, CrcIsComputedOnceAndZeroForAVanishedFile) {
  const TFileInfo info(Name("abc"));
  EXPECT_EQ(info.CRC32(), 0x352441C2u);  // CRC-32 of "abc"
  // The file now has other contents, but the object keeps the value from its first calculation.
  WriteFile(FTemp / "abc", "xyz");
  EXPECT_EQ(info.CRC32(), 0x352441C2u);

  // Created while the file still exists; the file is gone before the first CRC is asked for.
  const TFileInfo gone(Name("xyz"));
  fs::remove(FTemp / "xyz");
  EXPECT_EQ(gone.CRC32(), 0u);
  // Something else at the name counts as no file; a pipe must not hold the check.
  ASSERT_EQ(::mkfifo((FTemp / "xyz").c_str(), 0600), 0);
  EXPECT_EQ(gone.CRC32(), 0u);
  fs::remove(FTemp / "xyz");
  fs::create_directory(FTemp / "xyz");
  EXPECT_EQ(gone.CRC32(), 0u);
  // An object equals itself even when no file can be read at its name, and null equals nothing.
  EXPECT_TRUE(gone.Equals(&gone));
  EXPECT_FALSE(gone.Equals(nullptr));
}

}  // namespace
}  // namespace olm
