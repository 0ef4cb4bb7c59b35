#include "standins/appserver/crc_cache.h"

#include <sys/stat.h>

#include "common/crc32.h"
#include "platform/exception.h"

namespace olm::appserver {

namespace {

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

uint32_t TCrcCache::Of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw EOSError::Last("\r" + file.string());
  return Of(file.native(), st);
}

uint32_t TCrcCache::Of(const std::string& file, const struct stat& st) {
  const TStamp stamp{static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino), Nanoseconds(st.st_mtim),
                     Nanoseconds(st.st_ctim)};
  {
    std::lock_guard lock(FLock);
    const auto known = FEntries.find(file);
    if (known != FEntries.end() && known->second.Stamp == stamp) return known->second.Crc;
  }
  // Read outside the lock: other calls go on meanwhile.
  const uint32_t crc = FileCRC32(file);
  std::lock_guard lock(FLock);
  FEntries[file] = TEntry{stamp, crc};
  return crc;
}

}  // namespace olm::appserver
