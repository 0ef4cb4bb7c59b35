/*
 * Wraps Linux file system calls behind functions that hand back a failed call as an error code.
 * Where a fresh file is wanted, the old name is unlinked first and the new one opened with O_EXCL,
 * so neither an old file nor a link is written through. Functions that open a file for the caller
 * fill a local handle and move it out only once it is valid. Loops around reads and writes retry
 * on EINTR and carry on after a partial transfer.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/background_flush.h"
#include "platform/exception.h"
#include "platform/posix/file_status.h"
#include "platform/posix/unique_fd.h"
#include "platform/side_by_side.h"

namespace olm::platform {

using posix::FdOf;
using posix::StatusFromStat;

namespace {

std::error_code CopyByReading(int in, int out) {
  std::vector<char> buffer(128 * 1024);
  while (true) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastErrorCode();
    if (got == 0) return {};
    // write may take less than it was offered: if 100000 of 131072 bytes go out, the next round
    // sends the remaining 31072 from position 100000.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return LastErrorCode();
      done += put;
    }
  }
}

// The copy stays in the kernel: a shared-extent clone where the file system has
// them, else copy_file_range; plain reads and writes where neither applies.
std::error_code CopyContents(int in, int out) {
  // A clone covers the whole file in one step; whatever the reason it fails, the next method is
  // tried.
  if (::ioctl(out, FICLONE, in) == 0) return {};
  bool copied = false;
  while (true) {
    // The null offsets make the kernel use and advance both descriptors' own positions, so each
    // round continues where the last ended. A call is capped at 1 GiB.
    const ssize_t put = ::copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
    if (put > 0) {
      copied = true;
      continue;
    }
    if (put == 0) return {};
    if (errno == EINTR) continue;
    // Not supported between these files: nothing was copied yet, read instead.
    if (!copied && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      return CopyByReading(in, out);
    // After a partial copy there is no switch to reading; the error goes up and the incomplete
    // target is removed.
    return LastErrorCode();
  }
}

// Writes a fresh `to` from the open source; the caller removes `to` on failure.
std::error_code WriteCopy(int in, const struct stat& st, const std::string& to) {
  // O_EXCL fails if anything has taken the name meanwhile, a link included. Mode 0600 keeps the
  // contents private until the final bits are set below.
  TFileHandle out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid()) return LastErrorCode();
  if (auto ec = CopyContents(in, FdOf(out))) return ec;
  // Permission bits only: set-id and sticky bits are not carried over.
  if (::fchmod(FdOf(out), st.st_mode & 0777) != 0) return LastErrorCode();
  // Set after the contents, because writing would move the modification time again. Access time
  // comes first, modification time second.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(FdOf(out), times) != 0) return LastErrorCode();
  HandToDisk(out, static_cast<std::uint64_t>(st.st_size));
  // An error that only shows up on closing still makes the copy fail.
  return out.Close();
}

}  // namespace

// Native paths are plain bytes here, so neither direction converts or validates; malformed UTF-8
// passes through unchanged.
std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string Utf8Of(const std::filesystem::path& path) { return path.string(); }

// lstat looks at the entry itself, so a link counts even when it points to a folder or to nothing.
// A failed lookup gives false.
bool IsNonFolderEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Follows links, so a link to a folder is a folder here and also a non-folder entry for
// IsNonFolderEntry.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TPermissions ExecuteBitsOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return TPermissions::none;
  // The cast relies on TPermissions using the same bit values as st_mode: 0754 gives 0110.
  return static_cast<TPermissions>(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

std::error_code StatusOf(const std::string& path, TFileStatus& status) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastErrorCode();
  status = StatusFromStat(st);
  return {};
}

// Describes a link itself, so a dangling link succeeds here but fails in StatusOf.
std::error_code EntryStatusOf(const std::string& path, TFileStatus& status) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return LastErrorCode();
  status = StatusFromStat(st);
  return {};
}

std::error_code StatusOf(const TFileHandle& file, TFileStatus& status) {
  struct stat st {};
  if (::fstat(FdOf(file), &st) != 0) return LastErrorCode();
  status = StatusFromStat(st);
  return {};
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These errors mean the flag or the call is unsupported. Others, such as EEXIST for a taken
  // target, are the real answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return LastErrorCode();
  // The file system cannot refuse an existing target by itself; a hard link can.
  if (::link(from.c_str(), to.c_str()) != 0) return LastErrorCode();
  // For a moment both names lead to the same file. If the old one cannot be removed, the new one
  // is taken back; link refuses folders, so this way moves none.
  if (::unlink(from.c_str()) != 0) {
    // Saved first, since the unlink that follows may overwrite errno.
    const std::error_code ec = LastErrorCode();
    ::unlink(to.c_str());
    return ec;
  }
  return {};
}

// Removes a link rather than its target. A missing file is an error here, unlike in
// RemoveEmptyFolder.
std::error_code RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code() : LastErrorCode();
}

std::error_code MakeOwnerWritable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return LastErrorCode();
  if (S_ISLNK(st.st_mode)) return {};  // a link has no permission bits of its own
  // Keeps the other bits, set-id and sticky included: 0444 becomes 0644.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return LastErrorCode();
  return {};
}

std::error_code CopyFileWithModeAndTimes(const std::string& from, const std::string& to) {
  const TFileHandle in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return LastErrorCode();
  struct stat st {};
  // The source is opened and checked before the target is unlinked, so an unreadable source leaves
  // the old target in place.
  if (::fstat(FdOf(in), &st) != 0) return LastErrorCode();
  if (!S_ISREG(st.st_mode)) return {EISDIR, std::generic_category()};
  // A fresh file replaces the old one, so a read-only leftover is no obstacle.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return LastErrorCode();
  const std::error_code ec = WriteCopy(FdOf(in), st, to);
  if (ec) ::unlink(to.c_str());
  return ec;
}

std::error_code CreateFolders(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec;
}

// A folder that is not empty, is missing or is no folder counts as success, so the result does not
// tell whether anything was removed.
std::error_code RemoveEmptyFolder(const std::string& dir) {
  if (::rmdir(dir.c_str()) == 0) return {};
  switch (errno) {
    case ENOTEMPTY:
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
      return {};
    default:
      return LastErrorCode();
  }
}

std::error_code AddModeBits(const std::string& path, TPermissions permissions) {
  const auto bits = static_cast<mode_t>(permissions) & 07777;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastErrorCode();
  // Skipping chmod when nothing is missing also lets a caller succeed who may not change the mode.
  // Adding 0111 to 0644 gives 0755; on 0755 it does nothing.
  if ((st.st_mode & bits) == bits) return {};
  if (::chmod(path.c_str(), (st.st_mode & 07777) | bits) != 0) return LastErrorCode();
  return {};
}

std::error_code CreateFreshFile(const std::string& path, TFileHandle& fd) {
  // Drops whatever the caller held, so after a failure the handle is invalid instead of still
  // naming an earlier file.
  fd = TFileHandle();
  // A read-only leftover or a link of that name is replaced, not written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LastErrorCode();
  TFileHandle opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!opened.Valid()) return LastErrorCode();
  fd = std::move(opened);
  return {};
}

// pwrite leaves the file position alone. If 4 of 10 bytes for offset 100 are written, the
// remaining 6 go to offset 104.
std::error_code WriteAllAt(const TFileHandle& file, std::string_view data, std::uint64_t offset) {
  const int fd = FdOf(file);
  while (!data.empty()) {
    const ssize_t put = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastErrorCode();
    data.remove_prefix(static_cast<size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return {};
}

namespace {

// The status of an entry that is not a folder, links followed.
void TakeStatus(int dirFd, TFolderEntry& entry) {
  struct stat st {};
  // IsFolder must already be set. A link to a regular file gets its target's status; dangling
  // links and links to folders or devices are left as they are.
  if (entry.IsFolder || ::fstatat(dirFd, entry.Name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return;
  entry.IsRegularFile = true;
  entry.Status = StatusFromStat(st);
}

// The statuses of a folder's entries. Taking them is most of a listing's time, the
// kernel's lookups run on every core at once, and a caller (the client, waiting for
// an answer) waits for the whole listing: a large folder's are taken side by side.
void TakeStatuses(int dirFd, std::vector<TFolderEntry>& entries) {
  constexpr std::size_t kPerTurn = 256;  // entries a thread takes at a time
  constexpr std::size_t kTurnsWorthAThread = 4;
  // Rounded up: 600 entries make 3 turns and stay on one thread, while 769 make 4 and are spread
  // over the cores.
  const std::size_t turns = (entries.size() + kPerTurn - 1) / kPerTurn;
  SideBySide(turns, turns >= kTurnsWorthAThread ? CoresToUse() : 1, [&](std::size_t turn) {
    const std::size_t end = std::min(entries.size(), (turn + 1) * kPerTurn);
    // Each turn writes only its own slice of the vector, so no lock is needed as long as the
    // vector is not resized meanwhile.
    for (std::size_t i = turn * kPerTurn; i < end; ++i) TakeStatus(dirFd, entries[i]);
  });
}

}  // namespace

std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  entries.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return LastErrorCode();
  // This descriptor belongs to the directory stream and is closed with it, so it must not be
  // closed separately.
  const int dirFd = ::dirfd(dir.get());
  while (true) {
    // readdir returns null both at the end and on error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return LastErrorCode();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    TFolderEntry& added = entries.emplace_back();
    added.Name = name;
    struct stat st {};
    unsigned char type = entry->d_type;
    // Some file systems do not report a type, which costs one extra lookup. Anything that is
    // neither folder nor link may pass as DT_REG, because TakeStatus checks for regular files
    // itself.
    if (type == DT_UNKNOWN && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    added.IsFolder = type == DT_DIR;
    added.IsLink = type == DT_LNK;
  }
  TakeStatuses(dirFd, entries);
  return {};
}

std::error_code ReadFileRange(const std::string& path, std::uint64_t offset, std::size_t count,
                              std::string& bytes) {
  const TFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return LastErrorCode();
  return ReadRangeOf(file, offset, count, bytes);
}

// Reading 64 bytes at offset 90 of a 100-byte file succeeds with 10 bytes, and an offset past the
// end with none. After an error the contents of `bytes` mean nothing.
std::error_code ReadRangeOf(const TFileHandle& file, std::uint64_t offset, std::size_t count,
                            std::string& bytes) {
  const int fd = FdOf(file);
  bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t part = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return LastErrorCode();
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  bytes.resize(got);
  return {};
}

std::error_code OpenBeneath(const std::string& folder, const std::string& relative, TFileHandle& fd,
                            TFileStatus& status) {
  // O_PATH makes this only an anchor for the lookup; read permission on the folder is not needed.
  const TFileHandle root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid()) return LastErrorCode();
  open_how how{};
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // The kernel refuses absolute paths, and any ".." or link that would leave the folder; relative
  // links staying beneath it are followed.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  TFileHandle file(::syscall(SYS_openat2, FdOf(root), relative.c_str(), &how, sizeof how));
  if (!file.Valid()) return LastErrorCode();
  if (const std::error_code ec = StatusOf(file, status)) return ec;
  fd = std::move(file);
  return {};
}

// Replaces the mode where AddModeBits only adds to it; set-id and sticky bits are masked out.
std::error_code SetMode(const std::string& path, TPermissions permissions) {
  return ::chmod(path.c_str(), static_cast<mode_t>(permissions) & 0777) == 0 ? std::error_code() : LastErrorCode();
}

std::error_code OpenForReading(const std::string& path, TFileHandle& file, TOpenRead mode) {
  const int flags = O_RDONLY | O_CLOEXEC | (mode == TOpenRead::NoWait ? O_NONBLOCK | O_NOCTTY : 0);
  TFileHandle opened(::open(path.c_str(), flags));
  if (!opened.Valid()) return LastErrorCode();
  file = std::move(opened);
  return {};
}

// Truncates in place, unlike CreateFreshFile: links are followed and an existing file keeps its
// mode, so 0600 applies only to a new one.
std::error_code OpenForRewriting(const std::string& path, TFileHandle& file) {
  TFileHandle opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!opened.Valid()) return LastErrorCode();
  file = std::move(opened);
  return {};
}

void AdviseSequential(const TFileHandle& file) noexcept {
  ::posix_fadvise(FdOf(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Does a single successful read, which may return less than `count`; `got` is 0 at the end of the
// file.
std::error_code ReadSome(const TFileHandle& file, char* buffer, std::size_t count, std::size_t& got) {
  while (true) {
    const ssize_t part = ::read(FdOf(file), buffer, count);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return LastErrorCode();
    got = static_cast<std::size_t>(part);
    return {};
  }
}

std::error_code SetLastWriteTime(const std::string& path,
                                 std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  timespec stamp{};
  stamp.tv_sec = static_cast<time_t>(seconds.count());
  stamp.tv_nsec = static_cast<long>(nanos.count());
  // The access time is overwritten with the same stamp, and a link gets it itself instead of its
  // target.
  const timespec times[2] = {stamp, stamp};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? std::error_code()
                                                                             : LastErrorCode();
}

}  // namespace olm::platform
