#pragma once
// Flushes a file system on a thread of its own while files are being written to
// it, so that the disk's work on the written data (on a virtual disk mostly the
// host's flush of its cache, about as long as writing the data again) runs beside
// the writing instead of after it. The writer still makes its own flush before it
// relies on the data (the commit of an update); this leaves that flush little to do.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/file_handle.h"

namespace olm::platform {

class TBackgroundFlush {
 public:
  // Receives a file just written; flushes its file system.
  using TFlush = std::function<void(const TFileHandle& file)>;

  // Calls `flush` once `batchBytes` have been written since the last call began.
  TBackgroundFlush(std::uint64_t batchBytes, TFlush flush);
  // Waits for a flush under way; a batch not started yet is left to the writer's
  // own flush.
  ~TBackgroundFlush();
  TBackgroundFlush(const TBackgroundFlush&) = delete;
  TBackgroundFlush& operator=(const TBackgroundFlush&) = delete;

  // Counts `bytes` written to the open `file`. When they complete a batch, a
  // duplicate of `file` goes to the flushing thread; never waits for a flush. When a
  // batch completes while a flush runs, the next one starts as soon as it ends.
  void Written(const TFileHandle& file, std::uint64_t bytes) noexcept;

 private:
  void Run();

  const std::uint64_t FBatchBytes;
  const TFlush FFlush;
  std::mutex FLock;
  std::condition_variable FWake;
  std::uint64_t FPending = 0;
  TFileHandle FNext;  // the file whose file system the next flush covers
  bool FStopping = false;
  bool FNoThread = false;  // the thread could not be started: nothing runs beside
  std::thread FThread;
};

// A batch of the process's flush beside the writing.
inline constexpr std::uint64_t kFlushBatchBytes = std::uint64_t{8} << 20;

// Hands a file just written for a later flush of its file system to the disk: a
// large one's pages start for the disk now, and the process's background flush
// counts it (a flush of the file system after each kFlushBatchBytes). Call before
// closing `file`. A hint: nothing is reported.
void HandToDisk(const TFileHandle& file, std::uint64_t bytes) noexcept;

}  // namespace olm::platform
