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
