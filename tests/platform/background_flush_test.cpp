#include "platform/background_flush.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

// Records the file behind each flush; a flush can be held until the test lets it go.
class TFlushRecorder {
 public:
  TBackgroundFlush::TFlush Flush() {
    return [this](const TFileHandle& file) {
      TFileStatus status;
      StatusOf(file, status);
      std::unique_lock lock(FLock);
      FFlushed.push_back(status.FileId);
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
  std::vector<std::uint64_t> Flushed() {
    std::lock_guard lock(FLock);
    return FFlushed;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::uint64_t> FFlushed;
  bool FHeld = false;
};

struct TOpenFile {
  TFileHandle Fd;
  std::uint64_t Inode = 0;
};

TOpenFile OpenNew(const std::filesystem::path& path) {
  TOpenFile file;
  EXPECT_FALSE(CreateFreshFile(path.string(), file.Fd));
  TFileStatus status;
  EXPECT_FALSE(StatusOf(file.Fd, status));
  file.Inode = status.FileId;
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
    flush.Written(FFirst.Fd, 60);
    flush.Written(FSecond.Fd, 60);
    FRecorder.WaitForFlushes(1);
    flush.Written(FFirst.Fd, 99);  // short of the next batch: left to the writer
  }
  EXPECT_EQ(FRecorder.Flushed(), std::vector<std::uint64_t>{FSecond.Inode});
}

TEST_F(BackgroundFlushTest, AWriterNeverWaitsForAFlushAndBatchesWrittenMeanwhileMakeOneMore) {
  TBackgroundFlush flush(100, FRecorder.Flush());
  FRecorder.Hold(true);
  flush.Written(FFirst.Fd, 100);
  FRecorder.WaitForFlushes(1);
  // The flush is held: these return at once, and the three batches become one flush.
  flush.Written(FSecond.Fd, 100);
  flush.Written(FFirst.Fd, 100);
  flush.Written(FFirst.Fd, 100);
  FRecorder.Hold(false);
  FRecorder.WaitForFlushes(2);
  EXPECT_EQ(FRecorder.Flushed(), (std::vector<std::uint64_t>{FFirst.Inode, FSecond.Inode}));
}

TEST_F(BackgroundFlushTest, ABatchWaitingWhenTheWriterIsDoneIsLeftToIt) {
  {
    TBackgroundFlush flush(100, FRecorder.Flush());
    FRecorder.Hold(true);
    flush.Written(FFirst.Fd, 100);
    FRecorder.WaitForFlushes(1);
    flush.Written(FFirst.Fd, 100);  // waits behind the held flush
    FRecorder.Hold(false);
    // Destroyed here, possibly before the second batch starts: it must not hang.
  }
  EXPECT_GE(FRecorder.Flushed().size(), 1u);
  EXPECT_LE(FRecorder.Flushed().size(), 2u);
}

}  // namespace
}  // namespace olm::platform
