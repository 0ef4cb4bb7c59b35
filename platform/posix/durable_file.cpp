/*
 * Writes files through to the disk and flushes files, folders or whole file systems. A replacement
 * is written to a temporary file beside the target, synced, closed and renamed over it, and then
 * the folder is synced so that the new name lasts too. The writers raise on failure and the sync
 * functions return the error code; WriteLogLine does neither and syncs nothing.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "platform/exception.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

using posix::FdOf;

namespace {

std::error_code WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastErrorCode();
    // A write may take only a part: when 4 of 10 bytes went out, the next round offers the other
    // 6.
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

[[noreturn]] void Raise(std::error_code ec, const std::filesystem::path& path) {
  throw EOSError::FromCode(ec.value(), "\r" + path.string());
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open would refuse.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

void WriteFileDurably(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms permissions) {
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    // Never readable by others while it is written; its own mode once whole.
    TFileHandle fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) Raise(LastErrorCode(), temp);
    std::error_code ec = WriteAll(FdOf(fd), content);
    // Unlike the mode given to open, fchmod is not cut by the umask.
    if (!ec && ::fchmod(FdOf(fd), static_cast<mode_t>(permissions) & 0777) != 0) ec = LastErrorCode();
    if (!ec && ::fsync(FdOf(fd)) != 0) ec = LastErrorCode();
    // close can report a write error too, so it comes before the rename, while the old file is
    // still in place.
    if (!ec) ec = fd.Close();
    if (ec) {
      ::unlink(temp.c_str());
      Raise(ec, temp);
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::error_code ec = LastErrorCode();
    ::unlink(temp.c_str());
    Raise(ec, path);
  }
  // The new contents are already in place here; an error means only that the rename may not
  // outlast a crash.
  if (const std::error_code ec = SyncFolder(FolderOf(path))) Raise(ec, FolderOf(path));
}

bool WriteLogLine(const std::string& file, std::string_view line, bool rewrite) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (rewrite ? O_TRUNC : O_APPEND);
  TFileHandle fd(::open(file.c_str(), flags, 0600));
  if (!fd.Valid()) return false;
  return ::write(FdOf(fd), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void AppendDurably(const std::filesystem::path& path, std::string_view line) {
  TFileHandle fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) Raise(LastErrorCode(), path);
  std::error_code ec = WriteAll(FdOf(fd), line);
  // fdatasync also flushes the new file size, without which the line could not be read back.
  if (!ec && ::fdatasync(FdOf(fd)) != 0) ec = LastErrorCode();
  if (!ec) ec = fd.Close();
  if (ec) Raise(ec, path);
}

std::error_code SyncFolder(const std::filesystem::path& folder) {
  TFileHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return LastErrorCode();
  if (::fsync(FdOf(fd)) != 0) return LastErrorCode();
  return fd.Close();
}

// Offset 0 with length 0 covers the whole file. The writing is started, not waited for, so nothing
// is durable yet.
void StartWriteback(const TFileHandle& file) noexcept {
  ::sync_file_range(FdOf(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code SyncFileSystemOf(const std::filesystem::path& path) {
  TFileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return LastErrorCode();
  if (const std::error_code ec = SyncFileSystemOf(fd)) return ec;
  return fd.Close();
}

std::error_code SyncFileSystemOf(const TFileHandle& file) {
  return ::syncfs(FdOf(file)) == 0 ? std::error_code() : LastErrorCode();
}

std::error_code SyncChangesUnder(const std::filesystem::path& folder, const std::vector<std::string>& files) {
  if (files.size() > kSyncOneByOneAtMost) return SyncFileSystemOf(folder);
  // With `folder` /a and the file /a/b/c/f, the walk below adds /a/b/c and /a/b and stops at /a,
  // which is not longer than `folder`. A second file in /a/b/c stops at once: that folder is in
  // the set already, and so are its parents.
  std::set<std::filesystem::path> folders{folder};
  for (const std::string& file : files) {
    TFileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // A file that is gone has nothing to flush; its removal is a change of its folder, which is
    // synced below.
    if (!fd.Valid() && errno != ENOENT) return LastErrorCode();
    if (fd.Valid() && ::fdatasync(FdOf(fd)) != 0) return LastErrorCode();
    // A folder made for the file is an entry of its own parent: every folder up to
    // `folder` is flushed.
    for (std::filesystem::path up = std::filesystem::path(file).parent_path();
         up.native().size() > folder.native().size() && folders.insert(up).second; up = up.parent_path()) {
    }
  }
  for (const std::filesystem::path& changed : folders)
    if (const std::error_code ec = SyncFolder(changed); ec && ec != std::errc::no_such_file_or_directory) return ec;
  return {};
}

std::error_code SyncFile(const std::filesystem::path& path) {
  TFileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return LastErrorCode();
  if (::fsync(FdOf(fd)) != 0) return LastErrorCode();
  return fd.Close();
}

std::uint64_t FreeSpaceOf(const std::filesystem::path& path) {
  struct statvfs st {};
  // A failed query reads as no space at all, the same as a full disk.
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace olm::platform
