/*
 * Gives tests scratch folders, scoped environment changes, and reading and writing of whole files
 * and trees. The two scope classes act in the constructor and undo it in the destructor. File
 * contents pass in binary mode, so line ends stay as they are.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace olm::test {

namespace fs = std::filesystem;

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // On Windows an empty text removes the variable, so an empty value and no value have the same
  // effect here.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

fs::path MakeUniqueFolder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The shift leaves 48 random bits, which fit in twelve hex digits.
    std::snprintf(name, sizeof name, "%012llx", static_cast<unsigned long long>(random() >> 16));
    const fs::path candidate = base / (prefix + name);
    // A false result means that the name is taken, so the next attempt draws another.
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      return candidate;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TTempDir::TTempDir() : FPath(MakeUniqueFolder("olm-test-")) {}

TTempDir::~TTempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

TScopedEnv::TScopedEnv(std::string name, const std::optional<std::string>& value)
    : FName(std::move(name)) {
  // The old value must be read before the change. A variable that was not set leaves FOld without
  // a value and is removed again at the end.
  if (const char* old = std::getenv(FName.c_str())) FOld = old;
  SetEnv(FName, value);
}

TScopedEnv::~TScopedEnv() { SetEnv(FName, FOld); }

void WriteFile(const fs::path& file, const std::string& content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TFileTree ReadTree(const fs::path& root) {
  TFileTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).generic_string()] = ReadFile(entry.path());
  return tree;
}

void WriteTree(const fs::path& root, const TFileTree& tree) {
  // Clearing first leaves no file of an earlier tree beside the new ones.
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& [name, content] : tree) WriteFile(root / name, content);
}

}  // namespace olm::test
