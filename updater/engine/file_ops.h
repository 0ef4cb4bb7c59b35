#pragma once
// The file-system operations of the update transaction and the engines, behind one
// interface so that a test can make any of them fail. Paths are native. Mutating
// operations report the system error as a std::error_code (empty on success) and
// leave the decision to raise, retry or ignore to the caller.
//
// Threads: the update runs on the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <string_view>
#include <system_error>

namespace olm {

// A file being written: WriteAt puts bytes at an offset (so a failed write can be
// tried again in place); Close reports a failing close but flushes nothing to disk
// by itself. Destroying it unclosed closes it.
class IWriteFile {
 public:
  virtual ~IWriteFile() = default;
  virtual std::error_code WriteAt(std::string_view data, std::uint64_t offset) = 0;
  virtual std::error_code Close() = 0;
};

class IFileOps {
 public:
  virtual ~IFileOps() = default;

  // True when an entry that is not a folder exists at `path` (a symbolic link
  // counts as itself, whatever it points to).
  virtual bool FileExists(const std::string& path) = 0;
  // True when `path` is a folder (symbolic links followed).
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Renames `from` to `to`. Never overwrites: an existing `to` fails with EEXIST.
  virtual std::error_code RenameFile(const std::string& from, const std::string& to) = 0;
  virtual std::error_code DeleteFile(const std::string& path) = 0;
  // The reset of a file's attributes to "archive" only before it is deleted: the
  // file becomes writable by its owner (u+w); a symbolic link is left as it is.
  virtual std::error_code ResetAttributes(const std::string& path) = 0;
  // Copies the contents of `from` to `to`, replacing a file of that name, and gives
  // the copy the source's permission bits (rwx of user, group, others) and times.
  // A failed copy leaves no partial target.
  virtual std::error_code CopyFile(const std::string& from, const std::string& to) = 0;
  // Creates the folder with all missing parents; an existing folder is success.
  virtual std::error_code ForceDirectories(const std::string& dir) = 0;
  // Removes the folder if it is empty; one that holds anything or is gone is success.
  virtual std::error_code RemoveEmptyFolder(const std::string& dir) = 0;
  // Adds the permission `bits` (for example execute bits) to the file's mode.
  virtual std::error_code AddPermissionBits(const std::string& path, std::filesystem::perms bits) = 0;

  // The writes of a download. CreateFile makes an empty file (mode 0600 less the
  // umask's bits), replacing a file of that name and never following a symbolic
  // link at `path`.
  virtual std::error_code CreateFile(const std::string& path,
                                     std::unique_ptr<IWriteFile>& file) = 0;
  // Sets the permission bits (rwx of user, group, others) to `mode`.
  virtual std::error_code SetPermissions(const std::string& path, std::filesystem::perms mode) = 0;
  virtual std::error_code SetFileTime(const std::string& path,
                                      std::chrono::system_clock::time_point time) = 0;
  // Flushes to disk what an update changed under `folder` before a commit relies on
  // it: the contents of `files` (full paths; one that is not there is passed over)
  // and the entries of the folders that hold them (platform::SyncChangesUnder).
  virtual std::error_code SyncChanges(const std::string& folder, const std::vector<std::string>& files) = 0;
};

// The operating system's implementation. The program hands it to the update
// through its context; a test hands a double (which may delegate to it).
IFileOps& RealFileOps();

// The native path of a relative name of the client folder, as it travels on the
// wire ("Reports\a.rpt"; "\" or "/" separate folders, empty and "." segments are
// skipped). Each segment that exists on disk under another letter case resolves to
// that entry (an exact match wins; among several matches the byte-wise first);
// from the first segment that does not exist on, segments are kept as given.
// Raises EArgumentException for a ".." segment, which would leave the folder, and
// for a path that passes through a symbolic link (a folder segment that is a link
// would lead outside the folder; the last segment may be a link: it is replaced,
// never followed).
std::string ResolveClientPath(const std::string& root, std::string_view relativeName);

}  // namespace olm
