#pragma once
// Files that a failed or interrupted update had already downloaded in full (their
// CRC matched what the server announced), kept in the user's cache folder so that
// the next run takes them instead of fetching them again: slow branch-office lines
// are where the updater lives.
//
// One folder per client folder (${XDG_CACHE_HOME}/olm/updater/<key>), one file per
// kept download, named by its relative name and CRC. A kept file is written and
// flushed before its name appears, so what is listed is whole. The cache is bounded
// in size, leaves room on its disk, drops what is older than two weeks, drops a
// file once it is taken, and is emptied first when the client's disk is full.
//
// Threads: the updater's main thread only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace olm {

class IFileOps;

class TDownloadCache {
 public:
  // The cache of `clientFolder` below `root`, moving files of the client folder
  // through `ops` (which outlives the cache); nothing is created until a file is
  // kept. An empty root disables the cache.
  TDownloadCache(std::filesystem::path root, const std::string& clientFolder, IFileOps& ops);
  // The cache of `clientFolder` in the user's cache folder (disabled when there is
  // no such folder).
  static TDownloadCache ForClientFolder(const std::string& clientFolder, IFileOps& ops);

  // Whether a file for (relative name, CRC) is kept.
  bool Has(const std::string& relName, std::uint32_t crc);
  // Moves the whole file `path` of the client folder into the cache under
  // (relName, crc). False when it is not kept (no room, a failure): the caller
  // then removes it. Never raises.
  bool Keep(const std::string& relName, std::uint32_t crc, const std::string& path);
  // Moves the kept file for (relName, crc) to `destination` (which must not exist),
  // with its time stamp; true when it arrived whole with that CRC. The entry is
  // dropped either way. Never raises.
  bool Take(const std::string& relName, std::uint32_t crc, const std::string& destination);
  // Drops every kept file of this client folder.
  void Clear();

  const std::filesystem::path& Folder() const { return FFolder; }
  // Total bytes that may be kept, and how old a kept file may grow.
  static constexpr std::uint64_t kMaxBytes = 1ull << 30;
  static constexpr std::int64_t kMaxAgeSeconds = 14 * 24 * 3600;

 private:
  struct TEntry {
    std::uint64_t Size = 0;
    std::int64_t StoredAt = 0;  // seconds since the epoch (the file's change time)
  };
  // Lists the folder once, dropping stale and unfinished files.
  void Load();
  std::string EntryName(const std::string& relName, std::uint32_t crc) const;
  // Drops the oldest files until `incoming` more bytes fit.
  void MakeRoom(std::uint64_t incoming);
  void Drop(const std::string& name);

  IFileOps* FOps;                 // never null; a pointer keeps the cache movable
  std::filesystem::path FFolder;  // empty: disabled
  bool FLoaded = false;
  std::map<std::string, TEntry> FEntries;  // by file name
};

}  // namespace olm
