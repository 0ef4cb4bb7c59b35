#pragma once
// A file-operations double that passes every call to the real file system except
// the changing calls (rename, delete, attribute reset, copy, folder creation) whose
// sequence numbers it was told to fail: those fail with EIO and change nothing.
// Queries (exists) are neither counted nor failed. It records every changing call,
// so a test can count the calls of a clean run and then fail each one in turn.

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "updater/engine/file_ops.h"

namespace olm::test {

class TFailingFileOps : public IFileOps {
 public:
  // `failAt`: 1-based numbers of the changing calls that fail.
  explicit TFailingFileOps(std::set<int> failAt = {}) : FFailAt(std::move(failAt)) {}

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
  std::error_code AddPermissionBits(const std::string& path, unsigned bits) override {
    if (Fails("chmod " + path)) return Injected();
    return RealFileOps().AddPermissionBits(path, bits);
  }
  std::error_code ForceDirectories(const std::string& dir) override {
    if (Fails("mkdir " + dir)) return Injected();
    return RealFileOps().ForceDirectories(dir);
  }

 private:
  bool Fails(std::string call) {
    FCalls.push_back(std::move(call));
    return FFailAt.count(CallCount()) > 0;
  }
  static std::error_code Injected() { return {EIO, std::generic_category()}; }

  std::set<int> FFailAt;
  std::vector<std::string> FCalls;
};

}  // namespace olm::test
