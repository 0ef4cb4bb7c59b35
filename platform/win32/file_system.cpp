// The file-system calls on Windows, through the W functions. A file without a
// write bit is read-only; execute bits are not kept by the system (a program is
// known by its name), so none are reported.

#include "platform/file_system.h"

#include <algorithm>

#include "platform/background_flush.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// Others may read, write, rename or delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

// Counts from 1601 become counts from 1970: 116444736010000000 ticks minus kEpochTicks leaves
// 10,000,000, which is one second after the epoch.
std::chrono::system_clock::time_point TimePointOf(std::int64_t ticks) {
  const auto since = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(ticks - kEpochTicks);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The inverse of TimePointOf. The epoch itself gives kEpochTicks, and times before 1970 stay
// positive back to 1601.
FILETIME FileTimeOf(std::chrono::system_clock::time_point time) {
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                         time.time_since_epoch()).count() + kEpochTicks;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

// The one read-only bit stands for all three classes: the result is 0444 when it is set and 0666
// otherwise.
TPermissions PermissionsOf(DWORD attributes) {
  using std::filesystem::perms;
  const perms read = perms::owner_read | perms::group_read | perms::others_read;
  const perms write = perms::owner_write | perms::group_write | perms::others_write;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? read : read | write;
}

// The reparse bit is tested first because a link to a folder carries the folder bit too and would
// otherwise pass for a real folder.
TFileKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TFileKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::Folder : TFileKind::Regular;
}

// Failure is an invalid handle, not an exception. Callers fetch the reason with LastError straight
// afterwards, so no other system call may come between.
TFileHandle Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  return file == INVALID_HANDLE_VALUE ? TFileHandle() : TFileHandle(win32::NativeOf(file));
}

// Opens the entry itself for its attributes; a link is followed unless `entryOnly`.
std::error_code StatusThroughHandle(const std::string& path, bool entryOnly, TFileStatus& status) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it only files would
  // have a status.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (entryOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const TFileHandle file = Open(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  if (!file.Valid()) return win32::LastError();
  return StatusOf(file, status);
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(win32::Wide(utf8)); }

std::string Utf8Of(const std::filesystem::path& path) { return win32::Utf8(path.wstring()); }

// The status comes from the open handle, so it describes that file even if its name has since been
// given to another. On an error from the first query, `status` is left untouched.
std::error_code StatusOf(const TFileHandle& file, TFileStatus& status) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(win32::HandleOf(file.Native()), &info)) return win32::LastError();
  FILE_BASIC_INFO basic{};
  // The change time is only in the basic information. If that query fails the call still succeeds,
  // with the last-write time in its place.
  const bool haveBasic =
      ::GetFileInformationByHandleEx(win32::HandleOf(file.Native()), FileBasicInfo, &basic, sizeof basic);
  status = TFileStatus{};
  status.Kind = KindOf(info.dwFileAttributes);
  status.Size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.LastWrite = TimePointOf(TicksOf(info.ftLastWriteTime));
  status.LastChange = haveBasic ? TimePointOf(basic.ChangeTime.QuadPart) : status.LastWrite;
  status.Permissions = PermissionsOf(info.dwFileAttributes);
  status.Device = info.dwVolumeSerialNumber;
  // The file index is only meaningful within its volume, so two files are the same only if Device
  // matches as well.
  status.FileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {};
}

std::error_code StatusOf(const std::string& path, TFileStatus& status) {
  return StatusThroughHandle(path, false, status);
}

std::error_code EntryStatusOf(const std::string& path, TFileStatus& status) {
  return StatusThroughHandle(path, true, status);
}

// The attributes are those of the entry itself, so a link to a folder counts as a non-folder here,
// and so does a link with no target. A missing entry gives false.
bool IsNonFolderEntry(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && KindOf(attributes) != TFileKind::Folder;
}

// Unlike IsNonFolderEntry this follows links, so a link to a folder is a folder. An error code
// converts to true, hence the negation; any failure reads as "no folder".
bool IsFolder(const std::string& path) {
  TFileStatus status;
  return !StatusOf(path, status) && status.Kind == TFileKind::Folder;
}

TPermissions ExecuteBitsOf(const std::string&) { return TPermissions::none; }

// Earlier contents of `entries` are dropped even when the search fails. If the listing breaks off
// midway, the entries found so far stay in place beside the error, so callers must check the
// result.
std::error_code ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  entries.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(win32::Wide(folder + "\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return win32::LastError();
  std::error_code ec;
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while, `continue` goes to the condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    TFolderEntry& entry = entries.emplace_back();
    entry.Name = win32::Utf8(name);
    const TFileKind kind = KindOf(found.dwFileAttributes);
    entry.IsFolder = kind == TFileKind::Folder;
    entry.IsLink = kind == TFileKind::Link;
    // The search data already holds what a regular file needs, which saves opening each one. It
    // has no change time and no file id, so LastChange repeats LastWrite and FileId keeps its
    // default. A folder gets no status at all.
    if (kind == TFileKind::Regular) {
      entry.IsRegularFile = true;
      entry.Status.Kind = kind;
      entry.Status.Size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      entry.Status.LastWrite = TimePointOf(TicksOf(found.ftLastWriteTime));
      entry.Status.LastChange = entry.Status.LastWrite;
      entry.Status.Permissions = PermissionsOf(found.dwFileAttributes);
    } else if (kind == TFileKind::Link && !StatusOf(folder + "\\" + entry.Name, entry.Status)) {
      // StatusOf followed the link, so Status describes the target while IsLink stays true. A link
      // whose target cannot be opened keeps the default status and is still listed.
      entry.IsRegularFile = entry.Status.Kind == TFileKind::Regular;
    }
  } while (::FindNextFileW(search, &found));
  // Read before FindClose, which may overwrite the last error. ERROR_NO_MORE_FILES is the normal
  // end of the loop.
  if (::GetLastError() != ERROR_NO_MORE_FILES) ec = win32::LastError();
  ::FindClose(search);
  return ec;
}

// The write-through flag delays the return until the move has reached the disk. As
// MOVEFILE_COPY_ALLOWED is not given, a file cannot be moved to another volume.
std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails.
  return ::MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)
             ? std::error_code()
             : win32::LastError();
}

std::error_code RemoveFile(const std::string& path) {
  return ::DeleteFileW(win32::Wide(path).c_str()) ? std::error_code() : win32::LastError();
}

std::error_code MakeOwnerWritable(const std::string& path) {
  const std::wstring wide = win32::Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  // SetFileAttributesW acts on the link and not on its target, so links are left alone and
  // reported as success.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {};
  return ::SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ? std::error_code()
                                                                                          : win32::LastError();
}

std::error_code CopyFileWithModeAndTimes(const std::string& from, const std::string& to) {
  const std::wstring target = win32::Wide(to);
  // A fresh file replaces the old one, so a read-only leftover is no obstacle.
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  // CopyFileW carries the attributes and the last-write time; a failed copy leaves nothing.
  if (!::CopyFileW(win32::Wide(from).c_str(), target.c_str(), FALSE)) {
    // Saved first, because DeleteFileW would replace the error of the copy.
    const std::error_code ec = win32::LastError();
    ::DeleteFileW(target.c_str());
    return ec;
  }
  return {};
}

// Missing parents are created as well, and a folder that exists already is no error.
std::error_code CreateFolders(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(fs::path(win32::Wide(dir)), ec);
  return ec;
}

// Success means there was nothing more to do: the folder is removed, still has contents, is
// already gone, or the name belongs to something that is no folder. Other causes, such as denied
// access, are returned.
std::error_code RemoveEmptyFolder(const std::string& dir) {
  if (::RemoveDirectoryW(win32::Wide(dir).c_str())) return {};
  switch (::GetLastError()) {
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return {};
    default:
      return win32::LastError();
  }
}

// Only write bits have a counterpart here, and any one of the three clears the read-only
// attribute: 0200 or 0020 does, while 0111 succeeds without touching the file.
std::error_code AddModeBits(const std::string& path, TPermissions bits) {
  const std::filesystem::perms write =
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write;
  if ((bits & write) == std::filesystem::perms::none) return {};
  return MakeOwnerWritable(path);
}

std::error_code CreateFreshFile(const std::string& path, TFileHandle& file) {
  // The caller's old handle is closed first, since it may be open on this same path and could keep
  // the deleted name occupied. After a failure `file` is therefore empty.
  file = TFileHandle();
  const std::wstring wide = win32::Wide(path);
  // A read-only leftover or a link of that name is replaced, not written through.
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::DeleteFileW(wide.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return win32::LastError();
  // CREATE_NEW fails if another file has taken the name since the deletion, so an existing file is
  // never opened here.
  TFileHandle opened = Open(path, GENERIC_WRITE, CREATE_NEW);
  if (!opened.Valid()) return win32::LastError();
  file = std::move(opened);
  return {};
}

// Keeps the existing file and cuts it to zero length, or creates it. On failure the caller's
// handle is unchanged, unlike in CreateFreshFile.
std::error_code OpenForRewriting(const std::string& path, TFileHandle& file) {
  TFileHandle opened = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!opened.Valid()) return win32::LastError();
  file = std::move(opened);
  return {};
}

// Each write names its own position, so the handle's current one does not matter. Empty data
// succeeds without a call.
std::error_code WriteAllAt(const TFileHandle& file, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    OVERLAPPED at{};
    // The offset is passed in two halves: 5 GiB is 0x140000000, so OffsetHigh is 1 and Offset is
    // 0x40000000.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    // WriteFile takes a 32-bit length, so a chunk is at most 1 GiB; 2.5 GiB takes at least three
    // writes.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(win32::HandleOf(file.Native()), data.data(), chunk, &put, &at)) return win32::LastError();
    data.remove_prefix(put);
    offset += put;
  }
  return {};
}

std::error_code OpenForReading(const std::string& path, TFileHandle& file, TOpenRead) {
  // A pipe of that name never holds an open here: the open fails at once when busy.
  TFileHandle opened = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!opened.Valid()) return win32::LastError();
  file = std::move(opened);
  return {};
}

// Nothing is left to do, as OpenForReading already gives the sequential hint when it opens the
// file.
void AdviseSequential(const TFileHandle&) noexcept {}

// Reads once from the current position and may return less than asked, at most 1 GiB. Success with
// `got` at 0 means the end of the file; after an error `got` is unchanged.
std::error_code ReadSome(const TFileHandle& file, char* buffer, std::size_t count, std::size_t& got) {
  DWORD read = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!::ReadFile(win32::HandleOf(file.Native()), buffer, chunk, &read, nullptr)) return win32::LastError();
  got = read;
  return {};
}

std::error_code ReadFileRange(const std::string& path, std::uint64_t offset, std::size_t count, std::string& bytes) {
  TFileHandle file;
  if (const std::error_code ec = OpenForReading(path, file)) return ec;
  return ReadRangeOf(file, offset, count, bytes);
}

// The buffer gets its full size first and is cut to what was read. From a file of 10 bytes, offset
// 8 and count 5 give 2 bytes and success. After an error the contents of `bytes` mean nothing.
std::error_code ReadRangeOf(const TFileHandle& file, std::uint64_t offset, std::size_t count, std::string& bytes) {
  bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
    if (!::ReadFile(win32::HandleOf(file.Native()), bytes.data() + got, chunk, &read, &at)) {
      // With an explicit offset, a read at or past the end fails with this code instead of
      // returning zero bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return win32::LastError();
    }
    if (read == 0) break;
    got += read;
  }
  bytes.resize(got);
  return {};
}

std::error_code OpenBeneath(const std::string&, const std::string&, TFileHandle&, TFileStatus&) {
  // No walk that the system keeps inside a folder: callers resolve the name themselves.
  return std::make_error_code(std::errc::function_not_supported);
}

std::error_code SetMode(const std::string& path, TPermissions permissions) {
  const std::wstring wide = win32::Wide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  // Only the owner's write bit decides, unlike in AddModeBits: 0644 makes the file writable, while
  // 0464 makes it read-only. The other attributes are kept.
  const bool readOnly = (permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  const DWORD wanted = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  return ::SetFileAttributesW(wide.c_str(), wanted) ? std::error_code() : win32::LastError();
}

std::error_code SetLastWriteTime(const std::string& path, std::chrono::system_clock::time_point time) {
  // The flag opens a link itself, so the link is stamped and its target keeps its time.
  const TFileHandle file = Open(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.Valid()) return win32::LastError();
  const FILETIME stamp = FileTimeOf(time);
  // The creation time is passed as null and stays; the last-access time is set along with the
  // last-write time.
  return ::SetFileTime(win32::HandleOf(file.Native()), nullptr, &stamp, &stamp) ? std::error_code()
                                                                                : win32::LastError();
}

}  // namespace olm::platform
