#pragma once
// The file-system calls of the programs: each reports the system error as a
// std::error_code (empty on success) and leaves raising, retrying or ignoring to
// the caller. Paths are native, UTF-8. The update reaches them through its file
// operations (updater/engine/file_ops.h), which a test can replace.
//
// Threads: any; nothing is shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_handle.h"

namespace olm::platform {

// Paths are UTF-8 text in the program. A std::filesystem::path made from a
// std::string takes it in the system's narrow encoding, which on Windows is the
// ANSI code page, not UTF-8: these two convert at that seam on every system.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// Permission bits as the standard library names them (rwx of owner, group and
// others). Where the system has no such bits, a file without any write bit is
// read-only and the rest is kept by the call that set them.
using TPermissions = std::filesystem::perms;

enum class TFileKind { Regular, Folder, Link, Other };

// What the system tells of a file.
struct TFileStatus {
  TFileKind Kind = TFileKind::Other;
  std::uint64_t Size = 0;
  std::chrono::system_clock::time_point LastWrite;   // of the contents
  std::chrono::system_clock::time_point LastChange;  // of the contents or the entry
  TPermissions Permissions = TPermissions::none;
  // Together they name the file on this machine, whatever its path.
  std::uint64_t Device = 0;
  std::uint64_t FileId = 0;
};

// The status of `path`, links followed.
std::error_code StatusOf(const std::string& path, TFileStatus& status);
// The status of the entry `path` itself (a symbolic link is a Link).
std::error_code EntryStatusOf(const std::string& path, TFileStatus& status);
// The status of an open file.
std::error_code StatusOf(const TFileHandle& file, TFileStatus& status);

// An entry that is not a folder (a symbolic link counts as itself).
bool IsNonFolderEntry(const std::string& path);
// A folder (symbolic links followed).
bool IsFolder(const std::string& path);
// The execute bits of a regular file (links followed); none for anything else.
TPermissions ExecuteBitsOf(const std::string& path);

// One entry of a folder as its listing saw it.
struct TFolderEntry {
  std::string Name;
  bool IsFolder = false;       // a real folder, not a link to one
  bool IsLink = false;         // a symbolic link, to anything or nothing
  bool IsRegularFile = false;  // a regular file, links followed; then its status:
  TFileStatus Status;
};
// The entries of `folder` but "." and "..", in the order the system enumerates them.
// The kinds come with the names where the file system gives them; the status of
// each entry that is not a folder is taken relative to the open folder.
std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);

// Renames without ever replacing: an existing `to` fails with EEXIST.
std::error_code RenameNoReplace(const std::string& from, const std::string& to);
std::error_code RemoveFile(const std::string& path);
// Makes the file writable by its owner (u+w); a symbolic link is left as it is.
std::error_code MakeOwnerWritable(const std::string& path);
// Copies the contents of `from` to a fresh `to` (replacing a file of that name)
// with the source's permission bits and times, in the kernel where it can (a
// shared-extent clone, else copy_file_range). A failed copy leaves no `to`.
std::error_code CopyFileWithModeAndTimes(const std::string& from, const std::string& to);
std::error_code CreateFolders(const std::string& dir);
// Removes `dir` when it is an empty folder. One that holds anything, is not there
// or is not a folder (a symbolic link included) stays as it is: that is success.
std::error_code RemoveEmptyFolder(const std::string& dir);
std::error_code AddModeBits(const std::string& path, TPermissions bits);
// A fresh empty file (owner read and write less the umask's bits) opened for
// writing, replacing a file of that name and never following a symbolic link at
// `path`.
std::error_code CreateFreshFile(const std::string& path, TFileHandle& file);
// Opens `path` for writing, emptied; made with owner read and write (less the
// umask's bits) when missing. Links are followed; an existing file keeps its mode.
std::error_code OpenForRewriting(const std::string& path, TFileHandle& file);
// Writes all of `data` at `offset`.
std::error_code WriteAllAt(const TFileHandle& file, std::string_view data, std::uint64_t offset);

// How an open for reading treats what is not a plain file at the name.
enum class TOpenRead {
  Wait,     // as the system does: a pipe holds the open until a writer comes
  NoWait,   // a pipe or a terminal never holds the open nor becomes ours
};
// Opens `path` (links followed) for reading from its start.
std::error_code OpenForReading(const std::string& path, TFileHandle& file,
                               TOpenRead mode = TOpenRead::Wait);
// Tells the system that `file` is read from start to end, so that it reads ahead.
// A hint: nothing is reported.
void AdviseSequential(const TFileHandle& file) noexcept;
// Reads up to `count` bytes at the file's position into `buffer`; `got` 0 at the end.
std::error_code ReadSome(const TFileHandle& file, char* buffer, std::size_t count, std::size_t& got);
// Up to `count` bytes of `path` from `offset` (fewer at the end of the file).
std::error_code ReadFileRange(const std::string& path, std::uint64_t offset, std::size_t count,
                              std::string& bytes);
// The same from an open file.
std::error_code ReadRangeOf(const TFileHandle& file, std::uint64_t offset, std::size_t count,
                            std::string& bytes);
// Opens `relative` ("/" between levels) below the folder `folder` for reading,
// with its status, in one walk that the kernel keeps inside the folder: a "..",
// an absolute path or link, or a link that leads out fails (EXDEV), links that
// stay inside are followed. Never blocks on a pipe. Fails with the system's error
// otherwise; ENOSYS (or EPERM in a sandbox) where the kernel lacks the call.
std::error_code OpenBeneath(const std::string& folder, const std::string& relative, TFileHandle& file,
                            TFileStatus& status);
// Sets the permission bits (rwx of user, group, others) to `permissions`.
std::error_code SetMode(const std::string& path, TPermissions permissions);
// The last-write (and access) time of `path` itself, not of a link's target.
std::error_code SetLastWriteTime(const std::string& path,
                                 std::chrono::system_clock::time_point time);

}  // namespace olm::platform
