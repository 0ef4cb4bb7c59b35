#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/exception.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// An environment variable that names an absolute path; empty otherwise.
fs::path AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

[[noreturn]] void RaiseNotPrivate(const fs::path& folder) {
  throw EOSError::FromCode(EPERM, "\r" + folder.string() + ": not a private folder of this user");
}

}  // namespace

void EnsurePrivateFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw EOSError::Last("\r" + folder.string());
  // lstat, so that a symlink planted in place of the folder is refused, not followed.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) throw EOSError::Last("\r" + folder.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    RaiseNotPrivate(folder);
}

fs::path PrivateRuntimeFolder() {
  fs::path folder;
  // A runtime folder that does not exist (a session without one set up) counts as
  // unset: it is the system's to create, not ours.
  std::error_code ec;
  if (fs::path runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR");
      !runtime.empty() && fs::is_directory(runtime, ec)) {
    folder = runtime / "olm";
  } else {
    fs::path temp = AbsoluteFromEnv("TMPDIR");
    if (temp.empty()) temp = "/tmp";
    folder = temp / ("olm-" + std::to_string(geteuid()));
  }
  EnsurePrivateFolder(folder);
  return folder;
}

fs::path PrivateTempFolder() {
  fs::path folder = PrivateRuntimeFolder() / "tmp";
  EnsurePrivateFolder(folder);
  return folder;
}

}  // namespace olm::platform
