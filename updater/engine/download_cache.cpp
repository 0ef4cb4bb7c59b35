/*
 * Keeps files in a folder of their own for each client folder, under names made from the file name
 * and its CRC. Keep moves a file in and Take moves it out again, so an entry serves once. Both
 * work from the index FEntries, which Load fills from disk on first use and Drop keeps in step
 * with the files. The cache is optional: when Keep or Take fails, the caller just gets false.
 */
#include "updater/engine/download_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/boot_log.h"
#include "common/crc32.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "updater/engine/file_name_case.h"
#include "updater/engine/file_ops.h"

namespace olm {

namespace fs = std::filesystem;

namespace {

// The suffix makes a name longer than IsEntryName accepts, so the next Load removes a copy that
// was cut short.
constexpr const char* kPartSuffix = ".part";
// Space a copy into the cache leaves free on the cache's disk.
constexpr std::uint64_t kKeepFree = 256ull << 20;

// Takes each code point as four bytes, lowest first, with multiplication wrapping modulo 2^64.
// File and folder names on disk come from this value, so any change to it makes existing entries
// unreachable.
std::uint64_t Fnv1a(std::u32string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char32_t c : text) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (static_cast<std::uint32_t>(c) >> shift) & 0xFFu;
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

std::string Hex(std::uint64_t value, int digits) {
  // Room for 16 hex digits and the closing zero. Smaller values are padded: 0x1a with 8 digits
  // gives "0000001a".
  char text[17];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "<16 hex digits>-<8 hex digits>"
bool IsEntryName(const std::string& name) {
  // 16 digits, the dash and 8 digits make 25 characters.
  if (name.size() != 25 || name[16] != '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// Resolving links and trimming trailing slashes gives different spellings of one folder the same
// key. Letter case is kept, so folders that differ only in case stay apart.
std::string ClientKey(const std::string& clientFolder) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(clientFolder, ec);
  if (ec) canonical = fs::absolute(clientFolder, ec);
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return Hex(Fnv1a(DecodeUtf8(text)), 16);
}

std::int64_t SecondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

void RemoveQuietly(IFileOps& ops, const fs::path& path) { ops.DeleteFile(path.string()); }

}  // namespace

TDownloadCache::TDownloadCache(fs::path root, const std::string& clientFolder, IFileOps& ops)
    : FOps(&ops) {
  // With an empty root FFolder stays empty, which switches the cache off: nothing is found, kept
  // or taken.
  if (!root.empty()) FFolder = root / ClientKey(clientFolder);
}

TDownloadCache TDownloadCache::ForClientFolder(const std::string& clientFolder, IFileOps& ops) {
  try {
    return TDownloadCache(platform::UserCacheFolder() / "olm" / "updater", clientFolder, ops);
  } catch (const std::exception&) {
    return TDownloadCache({}, clientFolder, ops);  // no home: nothing is kept
  }
}

// The folded name lets spellings that differ only in case share an entry, while another CRC gives
// another entry, so two versions of a file can lie side by side.
std::string TDownloadCache::EntryName(const std::string& relName, std::uint32_t crc) const {
  return Hex(Fnv1a(FoldFileName(relName)), 16) + "-" + Hex(crc, 8);
}

void TDownloadCache::Load() {
  if (FLoaded || FFolder.empty()) return;
  // Set before the listing, so a folder that cannot be read counts as empty and is not tried
  // again.
  FLoaded = true;
  std::vector<platform::TFolderEntry> entries;
  if (platform::ListFolder(FFolder.string(), entries)) return;
  const std::int64_t now = NowSeconds();
  for (const platform::TFolderEntry& entry : entries) {
    // Links and folders are neither indexed nor deleted.
    if (entry.IsLink || !entry.IsRegularFile) continue;
    const std::int64_t storedAt = SecondsOf(entry.Status.LastChange);
    // A copy that never finished, or a file kept too long, is dropped.
    if (!IsEntryName(entry.Name) || now - storedAt > kMaxAgeSeconds) {
      RemoveQuietly(*FOps, FFolder / entry.Name);
      continue;
    }
    FEntries[entry.Name] = TEntry{entry.Status.Size, storedAt};
  }
}

// Tells only that an entry is indexed; its contents are not checked until Take.
bool TDownloadCache::Has(const std::string& relName, std::uint32_t crc) {
  Load();
  return FEntries.count(EntryName(relName, crc)) > 0;
}

void TDownloadCache::Drop(const std::string& name) {
  RemoveQuietly(*FOps, FFolder / name);
  FEntries.erase(name);
}

// Drops the oldest entries until the incoming file fits. Keep has already refused a file larger
// than kMaxBytes, so an empty cache has room for whatever arrives here.
void TDownloadCache::MakeRoom(std::uint64_t incoming) {
  std::uint64_t total = 0;
  for (const auto& [name, entry] : FEntries) total += entry.Size;
  while (!FEntries.empty() && total + incoming > kMaxBytes) {
    const auto oldest = std::min_element(FEntries.begin(), FEntries.end(), [](const auto& a, const auto& b) {
      return a.second.StoredAt < b.second.StoredAt;
    });
    // Subtracted first, because Drop erases the entry and leaves `oldest` invalid.
    total -= oldest->second.Size;
    Drop(oldest->first);
  }
}

// After true the file has left `path`: it was renamed into the cache, or copied there and then
// deleted. The CRC is taken on the caller's word here.
bool TDownloadCache::Keep(const std::string& relName, std::uint32_t crc, const std::string& path) {
  if (FFolder.empty()) return false;
  try {
    Load();
    platform::TFileStatus status;
    if (platform::StatusOf(path, status) || status.Kind != platform::TFileKind::Regular) return false;
    const std::uint64_t size = status.Size;
    // Tested before MakeRoom, which would otherwise empty the cache for a file that can never fit.
    if (size > kMaxBytes) return false;
    MakeRoom(size);
    IFileOps& ops = *FOps;
    // Only the user may read what the cache keeps.
    ops.ForceDirectories(FFolder.string());
    // The parent folder, which the caches of other client folders share, is closed to other users
    // as well.
    ops.SetPermissions(FFolder.parent_path().string(), fs::perms::owner_all);
    ops.SetPermissions(FFolder.string(), fs::perms::owner_all);
    const std::string name = EntryName(relName, crc);
    if (FEntries.count(name)) Drop(name);
    const fs::path target = FFolder / name;
    // The contents reach the disk before the name does.
    if (platform::SyncFile(path)) return false;
    std::error_code moved = ops.RenameFile(path, target.string());
    // A rename cannot cross file systems, so the file is copied under the part name and renamed
    // within the cache; the final name thus never shows a half-written copy.
    if (moved == std::errc::cross_device_link) {
      // A file of 100 MiB needs 356 MiB free here.
      if (platform::FreeSpaceOf(FFolder) < size + kKeepFree) return false;
      const fs::path part = target.string() + kPartSuffix;
      if (ops.CopyFile(path, part.string()) || platform::SyncFile(part)) {
        RemoveQuietly(ops, part);
        return false;
      }
      // The seam's rename never replaces: what lies at the name goes first.
      RemoveQuietly(ops, target);
      moved = ops.RenameFile(part.string(), target.string());
      if (moved) {
        RemoveQuietly(ops, part);
        return false;
      }
      ops.DeleteFile(path);
    } else if (moved) {
      return false;
    }
    // Syncing the folder makes the new name itself last through a crash.
    platform::SyncFolder(FFolder);
    FEntries[name] = TEntry{size, NowSeconds()};
    return true;
  } catch (const std::exception& e) {
    WriteBootLog(std::string("Download cache: ") + e.what());
    return false;
  }
}

bool TDownloadCache::Take(const std::string& relName, std::uint32_t crc,
                          const std::string& destination) {
  if (FFolder.empty()) return false;
  try {
    Load();
    const std::string name = EntryName(relName, crc);
    if (!FEntries.count(name)) return false;
    const fs::path source = FFolder / name;
    IFileOps& ops = *FOps;
    std::error_code moved = ops.RenameFile(source.string(), destination);
    if (moved == std::errc::cross_device_link) moved = ops.CopyFile(source.string(), destination);
    // The entry goes whatever the outcome: after a copy this deletes the source, and after a
    // failed move it keeps a bad entry from being tried again.
    Drop(name);
    if (moved) return false;
    // The contents must match the CRC they were asked for by, since Keep did not compare them. A
    // mismatch removes the file at the destination, and the caller sees a plain miss.
    if (FileCRC32(fs::path(destination)) == crc) return true;
    ops.DeleteFile(destination);
    return false;
  } catch (const std::exception& e) {
    WriteBootLog(std::string("Download cache: ") + e.what());
    return false;
  }
}

void TDownloadCache::Clear() {
  if (FFolder.empty()) return;
  // Without loading first, copies left by earlier runs would not be in the index and would stay on
  // disk.
  Load();
  while (!FEntries.empty()) Drop(FEntries.begin()->first);
}

}  // namespace olm
