#pragma once
// The CRC-32 of each published file, kept while the file is unchanged (same size,
// modification and change time, device and inode), so that a client whose files
// are up to date costs the server no reading.
//
// Threads: any; one lock guards the table.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/file_system.h"

namespace olm::appserver {

class TCrcCache {
 public:
  // Raises EOSError when the file cannot be read.
  uint32_t Of(const std::filesystem::path& file);
  // The same for a file (its native path) whose status the caller has just taken.
  uint32_t Of(const std::string& file, const platform::TFileStatus& status);

 private:
  struct TStamp {
    uint64_t Size = 0, Device = 0, Inode = 0;
    int64_t Modified = 0, Changed = 0;  // nanoseconds
    bool operator==(const TStamp&) const = default;
  };
  struct TEntry {
    TStamp Stamp;
    uint32_t Crc = 0;
  };
  std::mutex FLock;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace olm::appserver
