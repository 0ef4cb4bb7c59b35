#include "platform/background_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

// Records the file behind each flush; a flush can be held until the test lets it go.
class TFlushRecorder {
 public:
  TBackgroundFlush::TFlush Flush() {
    return [this](int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      std::unique_lock lock(FLock);
      FFlushed.push_back(st.st_ino);
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return !FHeld; });
    };
  }
  void Hold(bool held) {
    std::lock_guard lock(FLock);
    FHeld = held;
    FChanged.notify_all();
  }
  void WaitForFlushes(std::size_t count) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FFlushed.size() >= count; });
  }
  std::vector<ino_t> Flushed() {
    std::lock_guard lock(FLock);
    return FFlushed;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<ino_t> FFlushed;
  bool FHeld = false;
};

struct TOpenFile {
  TUniqueFd Fd;
  ino_t Inode = 0;
};

TOpenFile OpenNew(const std::filesystem::path& path) {
  TOpenFile file{TUniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))};
  struct stat st {};
  ::fstat(file.Fd.Get(), &st);
  file.Inode = st.st_ino;
  return file;
}

// Two files written to, and the flushes seen.
class BackgroundFlushTest : public ::testing::Test {
 protected:
  test::TTempDir FDir;
  TFlushRecorder FRecorder;
  const TOpenFile FFirst = OpenNew(FDir / "first");
  const TOpenFile FSecond = OpenNew(FDir / "second");
};

TEST_F(BackgroundFlushTest, FlushesThroughTheFileThatCompletesABatch) {
  {
    TBackgroundFlush flush(100, FRecorder.Flush());
    flush.Written(FFirst.Fd.Get(), 60);
    flush.Written(FSecond.Fd.Get(), 60);
    FRecorder.WaitForFlushes(1);
    flush.Written(FFirst.Fd.Get(), 99);  // short of the next batch: left to the writer
  }
  EXPECT_EQ(FRecorder.Flushed(), std::vector<ino_t>{FSecond.Inode});
}

TEST_F(BackgroundFlushTest, AWriterNeverWaitsForAFlushAndBatchesWrittenMeanwhileMakeOneMore) {
  TBackgroundFlush flush(100, FRecorder.Flush());
  FRecorder.Hold(true);
  flush.Written(FFirst.Fd.Get(), 100);
  FRecorder.WaitForFlushes(1);
  // The flush is held: these return at once, and the three batches become one flush.
  flush.Written(FSecond.Fd.Get(), 100);
  flush.Written(FFirst.Fd.Get(), 100);
  flush.Written(FFirst.Fd.Get(), 100);
  FRecorder.Hold(false);
  FRecorder.WaitForFlushes(2);
  EXPECT_EQ(FRecorder.Flushed(), (std::vector<ino_t>{FFirst.Inode, FSecond.Inode}));
}

TEST_F(BackgroundFlushTest, ABatchWaitingWhenTheWriterIsDoneIsLeftToIt) {
  {
    TBackgroundFlush flush(100, FRecorder.Flush());
    FRecorder.Hold(true);
    flush.Written(FFirst.Fd.Get(), 100);
    FRecorder.WaitForFlushes(1);
    flush.Written(FFirst.Fd.Get(), 100);  // waits behind the held flush
    FRecorder.Hold(false);
    // Destroyed here, possibly before the second batch starts: it must not hang.
  }
  EXPECT_GE(FRecorder.Flushed().size(), 1u);
  EXPECT_LE(FRecorder.Flushed().size(), 2u);
}

}  // namespace
}  // namespace olm::platform
