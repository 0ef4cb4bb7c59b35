// Durable writes on Windows: FlushFileBuffers for contents, MoveFileExW with
// MOVEFILE_WRITE_THROUGH for a replacement, which returns once the rename is on
// the disk; the file system keeps folder entries itself, so there is no folder flush.

#include "platform/durable_file.h"

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace {

[[noreturn]] void Raise(std::error_code ec, const std::filesystem::path& path) {
  throw EOSError::FromCode(ec.value(), "\r" + win32::Utf8(path.wstring()));
}

// An invalid handle means failure; the caller must read the last error before making another
// system call. Sharing delete access lets others rename or remove the file while it is open here.
TFileHandle OpenFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  const HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? TFileHandle() : TFileHandle(win32::NativeOf(file));
}

std::error_code WriteAll(const TFileHandle& file, std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(win32::HandleOf(file.Native()), data.data(), chunk, &put, nullptr)) return win32::LastError();
    // Advances by what was really written, so a short write continues with the remainder.
    data.remove_prefix(put);
  }
  return {};
}

std::error_code Flush(const TFileHandle& file) {
  return ::FlushFileBuffers(win32::HandleOf(file.Native())) ? std::error_code() : win32::LastError();
}

}  // namespace

// Writes and flushes a temporary file first and only then moves it over the target. A failure
// before the move leaves the old content in place, and the temporary is deleted before the error
// is raised.
void WriteFileDurably(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms permissions) {
  // Beside the target, so that the move stays within one volume; the flags given to MoveFileExW do
  // not allow a copy to another one.
  const std::filesystem::path temp = path.wstring() + L".tmp";
  {
    TFileHandle file = OpenFile(temp, GENERIC_WRITE, CREATE_ALWAYS);
    if (!file.Valid()) Raise(win32::LastError(), temp);
    std::error_code ec = WriteAll(file, content);
    if (!ec) ec = Flush(file);
    // Closed explicitly so that a failing close still prevents the replacement.
    if (!ec) ec = file.Close();
    if (ec) {
      ::DeleteFileW(temp.c_str());
      Raise(ec, temp);
    }
  }
  // Without a write bit for anyone the file is read-only, as the system knows it.
  if ((permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
    ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_READONLY);
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, because DeleteFileW may change the thread's last error.
    const std::error_code ec = win32::LastError();
    ::DeleteFileW(temp.c_str());
    Raise(ec, path);
  }
}

// Reports failure by its result instead of raising, and does not flush, so a line may be lost if
// the system stops.
bool WriteLogLine(const std::string& file, std::string_view line, bool rewrite) {
  // Opened for appending only, so that concurrent writers' lines never interleave.
  const HANDLE opened = ::CreateFileW(win32::Wide(file).c_str(), rewrite ? GENERIC_WRITE : FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      rewrite ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const TFileHandle handle(win32::NativeOf(opened));
  DWORD put = 0;
  // A partly written line counts as failure too.
  return ::WriteFile(opened, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) && put == line.size();
}

// The file must already exist. Write sharing is left out, so no other writer can have it open at
// the same time. A failure can leave part of the line behind, since nothing is rolled back.
void AppendDurably(const std::filesystem::path& path, std::string_view line) {
  const HANDLE opened = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) Raise(win32::LastError(), path);
  TFileHandle file(win32::NativeOf(opened));
  std::error_code ec = WriteAll(file, line);
  if (!ec) ec = Flush(file);
  if (!ec) ec = file.Close();
  if (ec) Raise(ec, path);
}

std::error_code SyncFolder(const std::filesystem::path&) { return {}; }

std::error_code SyncFileSystemOf(const std::filesystem::path&) { return {}; }

// Flushes this one file, not its whole volume.
std::error_code SyncFileSystemOf(const TFileHandle& file) { return Flush(file); }

// The folder is ignored and the listed files are flushed one by one. The first error ends the
// loop, leaving later files unflushed.
std::error_code SyncChangesUnder(const std::filesystem::path&, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    const TFileHandle file = OpenFile(win32::Wide(name), GENERIC_WRITE, OPEN_EXISTING);
    if (!file.Valid()) {
      const DWORD error = ::GetLastError();
      // A file that has since gone has no contents left to flush, so it is no error.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      return {static_cast<int>(error), std::system_category()};
    }
    if (const std::error_code ec = Flush(file)) return ec;
  }
  return {};
}

void StartWriteback(const TFileHandle&) noexcept {}

// Unlike SyncChangesUnder, this reports a missing file as an error.
std::error_code SyncFile(const std::filesystem::path& path) {
  const TFileHandle file = OpenFile(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!file.Valid()) return win32::LastError();
  return Flush(file);
}

// Counts the bytes available to the calling user, which a quota may limit. Zero means either a
// full disk or a failed query.
std::uint64_t FreeSpaceOf(const std::filesystem::path& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace olm::platform
