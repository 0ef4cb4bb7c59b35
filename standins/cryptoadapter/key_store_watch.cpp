#include "standins/cryptoadapter/key_store_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace olm::cryptoadapter {

namespace {

// Entries that come, go or are renamed in the containers folder, and the folder
// itself going away.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A container's files written, replaced, added (a PIN marker), removed or touched.
constexpr std::uint32_t kContainerEvents = kFolderEvents | IN_MODIFY | IN_CLOSE_WRITE;
// A folder above the containers folder renamed or removed: the folder's path then
// leads elsewhere.
constexpr std::uint32_t kAncestorEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose changes by other machines or by a user-space server reach no
// inotify watch here.
bool ChangesGoUnreported(const struct statfs& info) {
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
      return true;
    default:
      return false;
  }
}

}  // namespace

TKeyStoreWatch::~TKeyStoreWatch() { Close(); }

void TKeyStoreWatch::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool TKeyStoreWatch::Open(const std::string& folder) {
  Close();
  FFolder = folder;
  ++FMoment;  // the watches of an earlier folder are gone: every check is stale
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) {
    FRefused = errno != ENOENT;  // a missing folder appears with the first key made
    return false;
  }
  FRefused = true;
  if (ChangesGoUnreported(info)) return false;
  // A path through a symbolic link can be pointed elsewhere without any event
  // here: such a folder is checked file by file.
  std::error_code error;
  if (std::filesystem::canonical(folder, error) != folder || error) return false;
  FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FFd < 0) return false;
  FPathWatches.clear();
  const int folderWatch = ::inotify_add_watch(FFd, folder.c_str(), kFolderEvents);
  if (folderWatch < 0) {
    FRefused = errno != ENOENT;
    Close();
    return false;
  }
  FPathWatches.push_back(folderWatch);
  for (std::filesystem::path above = std::filesystem::path(folder).parent_path();
       above.has_relative_path(); above = above.parent_path()) {
    const int watch = ::inotify_add_watch(FFd, above.c_str(), kAncestorEvents);
    if (watch < 0) {
      Close();
      return false;
    }
    FPathWatches.push_back(watch);
  }
  FRefused = false;
  return true;
}

bool TKeyStoreWatch::FolderWatchLost(const char* events, std::size_t length) const {
  for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
    inotify_event event{};
    std::memcpy(&event, events + at, sizeof event);
    if ((event.mask & IN_Q_OVERFLOW) != 0) return true;  // events were dropped: no telling what changed
    if ((event.mask & kWatchGone) != 0 && std::ranges::find(FPathWatches, event.wd) != FPathWatches.end())
      return true;
    at += sizeof(inotify_event) + event.len;
  }
  return false;
}

std::uint64_t TKeyStoreWatch::Moment(const std::filesystem::path& folder) {
  const std::lock_guard lock(FLock);
  if (FFd < 0 || folder.native() != FFolder) {
    // A folder refused for good is not tried again at every signature.
    if (folder.native() == FFolder && FRefused) return 0;
    if (!Open(folder.native())) return 0;
  }
  char events[4096];  // FolderWatchLost copies each event out before reading it
  bool changed = false;
  for (;;) {
    const ssize_t n = ::read(FFd, events, sizeof events);
    if (n > 0) {
      changed = true;
      // The folder or one above it removed or renamed: a folder made anew at its
      // path would go unwatched. Made again at the next call.
      if (FolderWatchLost(events, static_cast<std::size_t>(n))) {
        Close();
        return 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    Close();  // the watch broke: made again at the next call
    return 0;
  }
  if (changed) ++FMoment;
  return FMoment;
}

bool TKeyStoreWatch::Watch(const std::filesystem::path& container) {
  const std::lock_guard lock(FLock);
  return FFd >= 0 && ::inotify_add_watch(FFd, container.c_str(), kContainerEvents) >= 0;
}

TKeyStoreWatch& KeyStoreWatch() {
  static TKeyStoreWatch watch;
  return watch;
}

}  // namespace olm::cryptoadapter
