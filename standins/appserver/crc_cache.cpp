/*
 * Answers a file's CRC-32 from a table keyed by path and reads the file again when its stamp
 * differs from the stored one. The path overload takes the file's status, raises if that fails,
 * and hands over to the overload that looks up, reads and stores.
 */
#include "standins/appserver/crc_cache.h"

#include "common/crc32.h"
#include <chrono>

#include "platform/exception.h"

namespace olm::appserver {

namespace {

int64_t Nanoseconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

uint32_t TCrcCache::Of(const std::filesystem::path& file) {
  platform::TFileStatus status;
  if (const std::error_code ec = platform::StatusOf(file.string(), status))
    throw EOSError::FromCode(ec.value(), "\r" + file.string());
  return Of(file.native(), status);
}

uint32_t TCrcCache::Of(const std::string& file, const platform::TFileStatus& status) {
  const TStamp stamp{status.Size, status.Device, status.FileId, Nanoseconds(status.LastWrite),
                     Nanoseconds(status.LastChange)};
  {
    std::lock_guard lock(FLock);
    const auto known = FEntries.find(file);
    if (known != FEntries.end() && known->second.Stamp == stamp) return known->second.Crc;
  }
  // Read outside the lock: other calls go on meanwhile.
  const uint32_t crc = FileCRC32(file);
  // The lock is taken a second time just for the store, so two threads that miss together both
  // read the file and the later one overwrites the entry. The stamp dates from before the read, so
  // a file whose stamp changes meanwhile is read again at the next call.
  std::lock_guard lock(FLock);
  FEntries[file] = TEntry{stamp, crc};
  return crc;
}

}  // namespace olm::appserver
