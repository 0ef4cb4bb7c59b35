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

TEST(BackgroundFlush, FlushesThroughTheFileThatCompletesABatch) {
  test::TTempDir dir;
  TFlushRecorder recorder;
  const TOpenFile first = OpenNew(dir / "first");
  const TOpenFile second = OpenNew(dir / "second");
  {
    TBackgroundFlush flush(100, recorder.Flush());
    flush.Written(first.Fd.Get(), 60);
    flush.Written(second.Fd.Get(), 60);
    recorder.WaitForFlushes(1);
    flush.Written(first.Fd.Get(), 99);  // short of the next batch: left to the writer
  }
  EXPECT_EQ(recorder.Flushed(), std::vector<ino_t>{second.Inode});
}

TEST(BackgroundFlush, AWriterNeverWaitsForAFlushAndBatchesWrittenMeanwhileMakeOneMore) {
  test::TTempDir dir;
  TFlushRecorder recorder;
  const TOpenFile file = OpenNew(dir / "file");
  const TOpenFile last = OpenNew(dir / "last");
  TBackgroundFlush flush(100, recorder.Flush());
  recorder.Hold(true);
  flush.Written(file.Fd.Get(), 100);
  recorder.WaitForFlushes(1);
  // The flush is held: these return at once, and the three batches become one flush.
  flush.Written(last.Fd.Get(), 100);
  flush.Written(file.Fd.Get(), 100);
  flush.Written(file.Fd.Get(), 100);
  recorder.Hold(false);
  recorder.WaitForFlushes(2);
  EXPECT_EQ(recorder.Flushed(), (std::vector<ino_t>{file.Inode, last.Inode}));
}

TEST(BackgroundFlush, ABatchWaitingWhenTheWriterIsDoneIsLeftToIt) {
  test::TTempDir dir;
  TFlushRecorder recorder;
  const TOpenFile file = OpenNew(dir / "file");
  {
    TBackgroundFlush flush(100, recorder.Flush());
    recorder.Hold(true);
    flush.Written(file.Fd.Get(), 100);
    recorder.WaitForFlushes(1);
    flush.Written(file.Fd.Get(), 100);  // waits behind the held flush
    recorder.Hold(false);
    // Destroyed here, possibly before the second batch starts: it must not hang.
  }
  EXPECT_GE(recorder.Flushed().size(), 1u);
  EXPECT_LE(recorder.Flushed().size(), 2u);
}

}  // namespace
}  // namespace olm::platform
