#pragma once
// Test fixtures: a private temporary folder removed at the end of its scope, and a
// scoped change of an environment variable.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace olm::test {

// Makes a new folder named `prefix` and random characters in the system's
// temporary folder (only its owner may enter it where modes apply).
std::filesystem::path MakeUniqueFolder(const std::string& prefix);

// Sets or, with no value, removes a variable of this process's environment.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

class TScopedEnv {
 public:
  TScopedEnv(std::string name, const std::optional<std::string>& value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// Writes `content` to `file`, creating parent folders.
void WriteFile(const std::filesystem::path& file, const std::string& content);
std::string ReadFile(const std::filesystem::path& file);

// A folder's files: relative name ("Reports/a.rpt") -> content.
using TFileTree = std::map<std::string, std::string>;
// Every regular file below `root`, whatever its name.
TFileTree ReadTree(const std::filesystem::path& root);
// Empties `root` (creating it) and writes `tree` into it.
void WriteTree(const std::filesystem::path& root, const TFileTree& tree);

// The folder that the test program isolates HOME, XDG_* and OLM_REGISTRY_DIR in.
const std::filesystem::path& IsolatedHome();

}  // namespace olm::test
