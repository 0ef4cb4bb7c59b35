#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

// The files of an update and the folders that hold them (a folder made for new
// files among them) are flushed; a file or folder that is not there (a removed
// target, a folder never made) is passed over; many files go to one flush of the
// whole file system. A file that cannot be opened is an error.
TEST(SyncChangesUnder, FlushesTheChangedFilesAndTheirFolders) {
  const test::TTempDir dir;
  test::WriteFile(dir / "a.bpl", "a");
  test::WriteFile(dir / "Data/New/b.dat", "b");
  const std::string root = dir.Path().string();
  EXPECT_FALSE(SyncChangesUnder(dir.Path(), {root + "/a.bpl", root + "/Data/New/b.dat", root + "/gone.bpl",
                                             root + "/Never/made.bpl"}));
  EXPECT_FALSE(SyncChangesUnder(dir.Path(), std::vector<std::string>(kSyncOneByOneAtMost + 1, root + "/a.bpl")));
  // A name through a file is not a missing file but a refusal.
  EXPECT_EQ(SyncChangesUnder(dir.Path(), {root + "/a.bpl/inside"}), std::errc::not_a_directory);
}

}  // namespace
}  // namespace olm::platform
