#pragma once
// Writes that survive a crash or a power loss: a file replaced as a whole, lines
// appended and flushed, folder entries and whole file systems flushed. The update
// journal and the download cache build on these.
//
// Every function may be called from any thread; none keeps state.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_handle.h"

namespace olm::platform {

// Replaces `path` with `content` so that after a crash the file holds either the
// old or the new content in full: written to `path` + ".tmp", flushed, renamed over
// `path`, then the folder entry flushed. The file gets exactly `mode` (never more
// than owner read and write while it is written). Raises EOSError.
void WriteFileDurably(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);

// Writes `line` with one write call (so lines of concurrent writers never
// interleave) at the end of `file`, or in place of its content when `rewrite`;
// the file is made (mode 0600) when missing. False when it could not be written.
bool WriteLogLine(const std::string& file, std::string_view line, bool rewrite);
// Appends `line` to an existing file and flushes it (data before return). Raises
// EOSError.
void AppendDurably(const std::filesystem::path& path, std::string_view line);

// Flushes the entries of `folder` (names created, renamed or removed in it).
std::error_code SyncFolder(const std::filesystem::path& folder);

// Flushes everything written to the file system that holds `path`: file contents
// and folder entries alike, in one call however many files changed.
std::error_code SyncFileSystemOf(const std::filesystem::path& path);
// The same for the file system of an open file.
std::error_code SyncFileSystemOf(const TFileHandle& file);

// Flushes the changes made under `folder`: the contents of `files` (paths under it)
// and the entries of every folder from each file's own up to `folder`; a file or
// folder that is not there is passed over. Only these wait for the disk, not what
// other programs wrote meanwhile; from kSyncOneByOneAtMost files on, the file system is flushed
// as a whole instead (SyncFileSystemOf), as one flush then costs less than many.
std::error_code SyncChangesUnder(const std::filesystem::path& folder, const std::vector<std::string>& files);
inline constexpr std::size_t kSyncOneByOneAtMost = 64;

// Starts writing the changed pages of the open `file` to the disk without
// waiting for them, so that a flush of the file system later (the commit of an
// update) finds most of the data written already. A hint: nothing is reported.
// Worth its call from kWritebackFrom bytes on; smaller files are written faster
// together by a flush (HandToDisk in background_flush.h does both).
void StartWriteback(const TFileHandle& file) noexcept;
inline constexpr std::uint64_t kWritebackFrom = std::uint64_t{1} << 20;

// Flushes one file's contents.
std::error_code SyncFile(const std::filesystem::path& path);

// Bytes available to us on the file system of `path`; 0 when it cannot be told.
std::uint64_t FreeSpaceOf(const std::filesystem::path& path);

}  // namespace olm::platform
