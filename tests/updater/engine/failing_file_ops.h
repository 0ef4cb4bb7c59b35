#pragma once
// A file-operations double that passes every call to the real file system except
// the changing calls (rename, delete, attribute reset, copy, folder creation, and
// the writes of a download: create, write, close, resize, permissions, time, flush)
// whose sequence numbers it was told to fail: those fail with EIO (or the error
// given) and change nothing.
// Queries (exists) are neither counted nor failed. It records every changing call,
// so a test can count the calls of a clean run and then fail each one in turn.

#include <cerrno>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "updater/engine/file_ops.h"

namespace olm::test {

class TFailingFileOps : public IFileOps {
 public:
  // `failAt`: 1-based numbers of the changing calls that fail.
  explicit TFailingFileOps(std::set<int> failAt = {}, int error = EIO)
      : FFailAt(std::move(failAt)), FError(error) {}

  // Changing calls so far, failed ones included: "rename a -> b", "delete a", ...
  const std::vector<std::string>& Calls() const { return FCalls; }
  int CallCount() const { return static_cast<int>(FCalls.size()); }

  bool FileExists(const std::string& path) override { return RealFileOps().FileExists(path); }
  bool DirectoryExists(const std::string& path) override {
    return RealFileOps().DirectoryExists(path);
  }
  std::error_code RenameFile(const std::string& from, const std::string& to) override {
    if (Fails("rename " + from + " -> " + to)) return Injected();
    return RealFileOps().RenameFile(from, to);
  }
  std::error_code DeleteFile(const std::string& path) override {
    if (Fails("delete " + path)) return Injected();
    return RealFileOps().DeleteFile(path);
  }
  std::error_code ResetAttributes(const std::string& path) override {
    if (Fails("reset " + path)) return Injected();
    return RealFileOps().ResetAttributes(path);
  }
  std::error_code CopyFile(const std::string& from, const std::string& to) override {
    if (Fails("copy " + from + " -> " + to)) return Injected();
    return RealFileOps().CopyFile(from, to);
  }
  std::error_code AddPermissionBits(const std::string& path, std::filesystem::perms bits) override {
    if (Fails("chmod " + path)) return Injected();
    return RealFileOps().AddPermissionBits(path, bits);
  }
  std::error_code ForceDirectories(const std::string& dir) override {
    if (Fails("mkdir " + dir)) return Injected();
    return RealFileOps().ForceDirectories(dir);
  }
  std::error_code RemoveEmptyFolder(const std::string& dir) override {
    if (Fails("rmdir " + dir)) return Injected();
    return RealFileOps().RemoveEmptyFolder(dir);
  }
  std::error_code CreateFile(const std::string& path, std::unique_ptr<IWriteFile>& file) override {
    file.reset();
    if (Fails("create " + path)) return Injected();
    std::unique_ptr<IWriteFile> real;
    if (const std::error_code ec = RealFileOps().CreateFile(path, real)) return ec;
    file = std::make_unique<TFailingWriteFile>(*this, path, std::move(real));
    return {};
  }
  std::error_code SetPermissions(const std::string& path, std::filesystem::perms mode) override {
    if (Fails("chmod " + path)) return Injected();
    return RealFileOps().SetPermissions(path, mode);
  }
  std::error_code SetFileTime(const std::string& path,
                              std::chrono::system_clock::time_point time) override {
    if (Fails("touch " + path)) return Injected();
    return RealFileOps().SetFileTime(path, time);
  }
  std::error_code SyncChanges(const std::string& folder, const std::vector<std::string>& files) override {
    if (Fails("sync " + folder)) return Injected();
    return RealFileOps().SyncChanges(folder, files);
  }

 private:
  class TFailingWriteFile : public IWriteFile {
   public:
    TFailingWriteFile(TFailingFileOps& owner, std::string path, std::unique_ptr<IWriteFile> real)
        : FOwner(owner), FPath(std::move(path)), FReal(std::move(real)) {}
    std::error_code WriteAt(std::string_view data, std::uint64_t offset) override {
      if (FOwner.Fails("write " + FPath)) return FOwner.Injected();
      return FReal->WriteAt(data, offset);
    }
    std::error_code Close() override {
      if (FOwner.Fails("close " + FPath)) {
        FReal->Close();
        return FOwner.Injected();
      }
      return FReal->Close();
    }

   private:
    TFailingFileOps& FOwner;
    std::string FPath;
    std::unique_ptr<IWriteFile> FReal;
  };

  bool Fails(std::string call) {
    FCalls.push_back(std::move(call));
    return FFailAt.count(CallCount()) > 0;
  }
  std::error_code Injected() const { return {FError, std::generic_category()}; }

  std::set<int> FFailAt;
  int FError;
  std::vector<std::string> FCalls;
};

}  // namespace olm::test
