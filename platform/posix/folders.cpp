/*
 * Works out the user's data and cache folders and creates folders level by level, throwing
 * EOSError on failure. An environment variable counts only if it holds an absolute path; otherwise
 * the location is built on the home folder.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// Falls back to the password database entry of the effective user when HOME is unset or relative.
fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    throw EOSError::FromCode(ENOENT, "\rHOME");
  return found->pw_dir;
}

// Creates each missing level of `folder` with `mode`; a level that exists must be a folder.
void CreateLevels(const fs::path& folder, mode_t mode) {
  fs::path current;
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // the trailing separator
    current /= part;
    // Creating first and checking afterwards means a level made by another process in between is
    // no error.
    if (mkdir(current.c_str(), mode) == 0) continue;
    // Kept because stat may overwrite errno, and mkdir's reason is the one to report.
    const int error = errno;
    struct stat info {};
    if (stat(current.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      throw EOSError::FromCode(ENOTDIR, "\r" + current.string());
    }
    throw EOSError::FromCode(error, "\r" + current.string());
  }
}

}  // namespace

fs::path RoamingAppDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  fs::path folder = (data != nullptr && data[0] == '/') ? fs::path(data) : HomeFolder() / ".local/share";
  // Normalizing first keeps CreateLevels from making folders that ".." would leave again:
  // /x/a/../b creates only /x/b.
  CreateLevels(folder.lexically_normal(), 0700);
  return folder;
}

fs::path UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  fs::path folder = (cache != nullptr && cache[0] == '/') ? fs::path(cache) : HomeFolder() / ".cache";
  CreateLevels(folder.lexically_normal(), 0700);
  return folder;
}

void ForceDirectories(const fs::path& folder) {
  if (folder.empty()) throw EOSError::FromCode(ENOENT, "\r");
  // The umask narrows 0777, while the user's own folders above are created with 0700.
  CreateLevels(fs::absolute(folder).lexically_normal(), 0777);
}

}  // namespace olm::platform
