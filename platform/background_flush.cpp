/*
 * Counts written bytes and, once a batch is full, passes a duplicate file handle through a
 * one-place slot to a single thread, started on first need, which flushes with the lock released.
 */
#include "platform/background_flush.h"

#include <system_error>
#include <utility>

#include "platform/durable_file.h"

namespace olm::platform {

TBackgroundFlush::TBackgroundFlush(std::uint64_t batchBytes, TFlush flush)
    : FBatchBytes(batchBytes), FFlush(std::move(flush)) {}

TBackgroundFlush::~TBackgroundFlush() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  // The lock is released by now: Run needs it to see FStopping, so joining while holding it would
  // deadlock.
  FWake.notify_one();
  if (FThread.joinable()) FThread.join();
}

void TBackgroundFlush::Written(const TFileHandle& file, std::uint64_t bytes) noexcept {
  std::lock_guard lock(FLock);
  FPending += bytes;
  // While the slot is taken the bytes keep adding up, so a later call can hand over its file as
  // soon as Run has emptied it.
  if (FPending < FBatchBytes || FNext.Valid() || FStopping || FNoThread) return;
  TFileHandle copy = file.Duplicate();
  // FPending is kept here, so the next call tries again.
  if (!copy.Valid()) return;
  FNext = std::move(copy);
  FPending = 0;
  if (!FThread.joinable()) {
    try {
      FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to spare: the writer's own flush does all the work, as without us.
      FNoThread = true;
      FNext = TFileHandle();
      return;
    }
  }
  FWake.notify_one();
}

void TBackgroundFlush::Run() {
  std::unique_lock lock(FLock);
  while (true) {
    FWake.wait(lock, [this] { return FStopping || FNext.Valid(); });
    if (FStopping) return;
    {
      // Taking the handle out frees the slot for Written during the flush.
      const TFileHandle file = std::move(FNext);
      lock.unlock();
      FFlush(file);
    }
    lock.lock();
  }
}

void HandToDisk(const TFileHandle& file, std::uint64_t bytes) noexcept {
  // Small files are written faster together, by the flushes of the file system.
  if (bytes >= kWritebackFrom) StartWriteback(file);
  // One instance serves all callers; its destructor joins the thread at normal process exit.
  static TBackgroundFlush flush(kFlushBatchBytes, [](const TFileHandle& written) { SyncFileSystemOf(written); });
  flush.Written(file, bytes);
}

}  // namespace olm::platform
