#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/exception.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

// Another process asks for the lock: 0 when it got it, 1 when it was held.
int TryInChild(const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(TFolderLock::TryLock(folder) ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FolderLock, OneHolderAtATimeAcrossProcessesAndNoFileLeft) {
  test::TTempDir dir;
  {
    std::optional<TFolderLock> first = TFolderLock::TryLock(dir.Path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(TFolderLock::TryLock(dir.Path()));  // another open of the folder, same process
    EXPECT_EQ(TryInChild(dir.Path()), 1);
    TFolderLock moved = std::move(*first);
    first.reset();
    EXPECT_EQ(TryInChild(dir.Path()), 1);  // the lock went with the move
  }
  EXPECT_EQ(TryInChild(dir.Path()), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_THROW(TFolderLock::TryLock(dir / "missing"), EOSError);
}

}  // namespace
}  // namespace olm::platform
