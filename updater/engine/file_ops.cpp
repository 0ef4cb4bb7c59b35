/*
 * Implements the file operations of the updater on the real file system. Most methods pass their
 * arguments to one platform call and return its error code unchanged, so callers decide what a
 * failure means. Downloads go through a writer object: CreateFile opens the file and hands the
 * writer over, the caller writes at offsets and closes it, and SyncChanges later does the flush
 * that a commit relies on.
 */
#include "updater/engine/file_ops.h"

#include <memory>

#include "common/strings.h"
#include "platform/background_flush.h"
#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "updater/engine/client_path_resolver.h"
#include "updater/engine/file_mask.h"
#include "updater/engine/file_name_case.h"

namespace olm {

namespace {

// Sole owner of the open handle, which is moved in at construction.
class TRealWriteFile final : public IWriteFile {
 public:
  explicit TRealWriteFile(platform::TFileHandle fd) : FFd(std::move(fd)) {}
  std::error_code WriteAt(std::string_view data, std::uint64_t offset) override {
    // Counts the bytes of each attempt, before its outcome is known: 100 bytes written again at
    // the same offset after a failure add 200. The sum is a tally of requests, not the file's
    // size.
    FWritten += data.size();
    return platform::WriteAllAt(FFd, data, offset);
  }
  std::error_code Close() override {
    // The file starts for the disk now, so that the commit's flush waits less.
    platform::HandToDisk(FFd, FWritten);
    // Only the result of closing is reported; the early hand-over to the disk has no say in it.
    return FFd.Close();
  }

 private:
  platform::TFileHandle FFd;
  std::uint64_t FWritten = 0;
};

// The operating system's calls behind the seam, one for one.
class TRealFileOps final : public IFileOps {
 public:
  bool FileExists(const std::string& path) override { return platform::IsNonFolderEntry(path); }
  bool DirectoryExists(const std::string& path) override { return platform::IsFolder(path); }
  std::error_code RenameFile(const std::string& from, const std::string& to) override {
    return platform::RenameNoReplace(from, to);
  }
  std::error_code DeleteFile(const std::string& path) override { return platform::RemoveFile(path); }
  std::error_code ResetAttributes(const std::string& path) override {
    return platform::MakeOwnerWritable(path);
  }
  std::error_code CopyFile(const std::string& from, const std::string& to) override {
    return platform::CopyFileWithModeAndTimes(from, to);
  }
  std::error_code AddPermissionBits(const std::string& path, std::filesystem::perms bits) override {
    return platform::AddModeBits(path, bits);
  }
  std::error_code ForceDirectories(const std::string& dir) override {
    return platform::CreateFolders(dir);
  }
  std::error_code RemoveEmptyFolder(const std::string& dir) override {
    return platform::RemoveEmptyFolder(dir);
  }
  std::error_code CreateFile(const std::string& path, std::unique_ptr<IWriteFile>& file) override {
    // Releases any writer the caller still held before the path is created anew, and leaves the
    // pointer null if creation fails.
    file.reset();
    platform::TFileHandle fd;
    if (const std::error_code ec = platform::CreateFreshFile(path, fd)) return ec;
    file = std::make_unique<TRealWriteFile>(std::move(fd));
    return {};
  }
  std::error_code SetPermissions(const std::string& path, std::filesystem::perms mode) override {
    return platform::SetMode(path, mode);
  }
  std::error_code SetFileTime(const std::string& path,
                              std::chrono::system_clock::time_point time) override {
    return platform::SetLastWriteTime(path, time);
  }
  std::error_code SyncChanges(const std::string& folder, const std::vector<std::string>& files) override {
    return platform::SyncChangesUnder(folder, files);
  }
};

}  // namespace

IFileOps& RealFileOps() {
  // Built at the first call and shared by all callers until the program ends; they hold a
  // reference and must not delete it.
  static TRealFileOps real;
  return real;
}

std::string ResolveClientPath(const std::string& root, std::string_view relativeName) {
  // The resolver lives for this one call only, so the caller has no resolver object to keep or
  // refresh.
  return TClientPathResolver(root).Resolve(relativeName);
}

}  // namespace olm
