#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/side_by_side.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

namespace fs = std::filesystem;

// The bits the process's umask takes away from a new file.
fs::perms CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<fs::perms>(mask & 0777);
}

struct TExpected {
  bool IsFolder = false;
  bool IsLink = false;
  bool IsRegularFile = false;
  off_t Size = 0;
};

// A folder of `files` regular files of distinct sizes and one of each other kind
// of entry: a subfolder, a link to a file, a link to a folder, a dangling link.
std::map<std::string, TExpected> MakeFolder(const fs::path& folder, int files) {
  std::map<std::string, TExpected> expected;
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    test::WriteFile(folder / name, std::string(static_cast<size_t>(i % 97), 'x'));
    expected[name] = {false, false, true, i % 97};
  }
  fs::create_directory(folder / "Sub");
  expected["Sub"] = {true, false, false, 0};
  fs::create_symlink("f1.dat", folder / "to-file");
  expected["to-file"] = {false, true, true, 1};
  fs::create_symlink("Sub", folder / "to-folder");
  expected["to-folder"] = {false, true, false, 0};
  fs::create_symlink("nowhere", folder / "dangling");
  expected["dangling"] = {false, true, false, 0};
  return expected;
}

// Every entry once, each with its kind and, for a file (links followed), its
// status: in a small folder and in one large enough for the statuses to be taken
// on several threads.
TEST(ListFolder, GivesEveryEntryWithItsKindAndStatus) {
  for (const int files : {3, 3000}) {
    SCOPED_TRACE(files);
    const test::TTempDir dir;
    const std::map<std::string, TExpected> expected = MakeFolder(dir.Path(), files);
    std::vector<TFolderEntry> entries;
    ASSERT_FALSE(ListFolder(dir.Path().string(), entries));
    ASSERT_EQ(entries.size(), expected.size());
    std::map<std::string, int> seen;
    for (const TFolderEntry& entry : entries) {
      ++seen[entry.Name];
      const auto want = expected.find(entry.Name);
      ASSERT_NE(want, expected.end()) << entry.Name;
      EXPECT_EQ(entry.IsFolder, want->second.IsFolder) << entry.Name;
      EXPECT_EQ(entry.IsLink, want->second.IsLink) << entry.Name;
      EXPECT_EQ(entry.IsRegularFile, want->second.IsRegularFile) << entry.Name;
      if (entry.IsRegularFile) {
        EXPECT_EQ(entry.Status.Size, static_cast<std::uint64_t>(want->second.Size)) << entry.Name;
        EXPECT_EQ(entry.Status.Kind, TFileKind::Regular) << entry.Name;
      }
    }
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  }
}

TEST(ListFolder, MissingFolderIsAnError) {
  const test::TTempDir dir;
  std::vector<TFolderEntry> entries(1);
  EXPECT_EQ(ListFolder((dir / "missing").string(), entries), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries.empty());
}

// Each piece of work is done exactly once, whatever the number of threads.
// The status of each kind of entry, through the path (links followed or not) and
// through an open file, as stat(2) tells it.
TEST(FileStatus, EachKindOfEntryAsTheSystemTellsIt) {
  const test::TTempDir dir;
  MakeFolder(dir.Path(), 2);
  const struct {
    const char* Name;
    TFileKind Followed;  // StatusOf
    TFileKind Itself;    // EntryStatusOf
  } cases[] = {{"Sub", TFileKind::Folder, TFileKind::Folder},
               {"to-file", TFileKind::Regular, TFileKind::Link},
               {"to-folder", TFileKind::Folder, TFileKind::Link}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = (dir / c.Name).string();
    TFileStatus followed;
    TFileStatus itself;
    ASSERT_FALSE(StatusOf(path, followed));
    ASSERT_FALSE(EntryStatusOf(path, itself));
    EXPECT_EQ(followed.Kind, c.Followed);
    EXPECT_EQ(itself.Kind, c.Itself);
  }
  TFileStatus dangling;
  EXPECT_EQ(StatusOf((dir / "dangling").string(), dangling), std::errc::no_such_file_or_directory);
  ASSERT_FALSE(EntryStatusOf((dir / "dangling").string(), dangling));
  EXPECT_EQ(dangling.Kind, TFileKind::Link);

  const std::string file = (dir / "f1.dat").string();
  // A last write long before the last change, so that the two cannot be mistaken.
  const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                             std::chrono::nanoseconds(123456789));
  ASSERT_FALSE(SetLastWriteTime(file, written));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  TFileHandle opened;
  ASSERT_FALSE(OpenForReading(file, opened));
  TFileStatus byPath;
  TFileStatus byHandle;
  ASSERT_FALSE(StatusOf(file, byPath));
  ASSERT_FALSE(StatusOf(opened, byHandle));
  for (const TFileStatus& status : {byPath, byHandle}) {
    EXPECT_EQ(status.Kind, TFileKind::Regular);
    EXPECT_EQ(status.Size, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(status.FileId, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(status.Device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(static_cast<unsigned>(status.Permissions), st.st_mode & 07777u);
    EXPECT_EQ(status.LastWrite, written);
    EXPECT_EQ(status.LastChange.time_since_epoch(),
              std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec));
  }
}

// A whole file read in pieces from its open handle, and a pipe that never holds
// an open that does not wait.
TEST(FileReading, ReadsToTheEndAndNeverWaitsForAPipeWhenAskedNotTo) {
  const test::TTempDir dir;
  const std::string file = (dir / "data").string();
  const std::string content(100000, 'x');
  TFileHandle written;
  ASSERT_FALSE(OpenForRewriting(file, written));
  ASSERT_FALSE(WriteAllAt(written, content, 0));
  ASSERT_FALSE(written.Close());
  TFileHandle opened;
  ASSERT_FALSE(OpenForReading(file, opened));
  std::string read;
  char block[4096];
  for (std::size_t got = 1; got > 0;) {
    ASSERT_FALSE(ReadSome(opened, block, sizeof block, got));
    read.append(block, got);
  }
  EXPECT_EQ(read, content);

  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  TFileHandle fifo;
  ASSERT_FALSE(OpenForReading(pipe, fifo, TOpenRead::NoWait));
  TFileStatus status;
  ASSERT_FALSE(StatusOf(fifo, status));
  EXPECT_EQ(status.Kind, TFileKind::Other);
}

// Rewriting empties an existing file and keeps its mode; a new one is the owner's.
TEST(FileWriting, RewritingEmptiesTheFileAndKeepsItsMode) {
  const test::TTempDir dir;
  const std::string file = (dir / "kept").string();
  TFileHandle first;
  ASSERT_FALSE(OpenForRewriting(file, first));
  ASSERT_FALSE(WriteAllAt(first, "a longer first content", 0));
  ASSERT_FALSE(first.Close());
  TFileStatus status;
  ASSERT_FALSE(StatusOf(file, status));
  EXPECT_EQ(status.Permissions & fs::perms::all, (fs::perms::owner_read | fs::perms::owner_write) & ~CurrentUmask());
  ASSERT_FALSE(SetMode(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read));
  TFileHandle second;
  ASSERT_FALSE(OpenForRewriting(file, second));
  ASSERT_FALSE(WriteAllAt(second, "short", 0));
  ASSERT_FALSE(second.Close());
  std::string bytes;
  ASSERT_FALSE(ReadFileRange(file, 0, 100, bytes));
  EXPECT_EQ(bytes, "short");
  ASSERT_FALSE(StatusOf(file, status));
  EXPECT_EQ(status.Permissions & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// UTF-8 names survive the way into a path and back, whatever the system's own
// narrow encoding.
TEST(Utf8Paths, NamesSurviveTheWayIntoAPathAndBack) {
  for (const std::string name : {"plain.txt", "\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.dat", "Reports/\xce\xb1.rpt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Utf8Of(PathFromUtf8(name)), name);
    const test::TTempDir dir;
    const fs::path file = dir.Path() / PathFromUtf8(name).filename();
    test::WriteFile(file, "x");
    std::vector<TFolderEntry> entries;
    ASSERT_FALSE(ListFolder(Utf8Of(dir.Path()), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, Utf8Of(PathFromUtf8(name).filename()));
  }
}

TEST(SideBySide, DoesEachPieceOnce) {
  for (const unsigned threads : {1u, 2u, 4u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      std::vector<std::atomic<int>> done(count);
      SideBySide(count, threads, [&](std::size_t k) { ++done[k]; });
      for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(done[k], 1) << threads << " threads, piece " << k;
    }
  }
}

}  // namespace
}  // namespace olm::platform
