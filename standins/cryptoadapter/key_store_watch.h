#pragma once
// Tells whether anything in the key-container folder may have changed since a
// moment the caller remembers, without reading the files again: an inotify watch on
// the folder, on each container the caller asks for and on every folder above it
// (renamed or removed, the folder's path leads elsewhere). A signing service signs
// thousands of documents with one key; checking its container's files at every
// signature cost more than a tenth of the signature itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace olm::cryptoadapter {

class TKeyStoreWatch {
 public:
  TKeyStoreWatch() = default;
  ~TKeyStoreWatch();
  TKeyStoreWatch(const TKeyStoreWatch&) = delete;
  TKeyStoreWatch& operator=(const TKeyStoreWatch&) = delete;

  // The present moment of the containers folder `folder`: the same number as long
  // as nothing changed in it or in a watched container, a new one after any change
  // (or after the folder itself changed). 0 when the folder cannot be watched (it
  // is missing, the system refuses another watch, its path goes through a symbolic
  // link that could be pointed elsewhere unseen, or it lies on a network or FUSE
  // file system whose changes by other machines nobody would report): the caller
  // then checks the files every time.
  std::uint64_t Moment(const std::filesystem::path& folder);

  // Watches `container`, a folder inside the watched folder, from now on: changes
  // of its files count as changes of the store. False when it cannot be watched.
  // Watch first, then take the moment, then check the files: a change after the
  // check then always shows as a new moment.
  bool Watch(const std::filesystem::path& container);

 private:
  void Close();
  bool Open(const std::string& folder);
  // Whether `events` (as read) say the watch of the folder or of one above it is
  // gone, or that events were lost.
  bool FolderWatchLost(const char* events, std::size_t length) const;

  std::mutex FLock;
  int FFd = -1;
  std::vector<int> FPathWatches;  // of the folder and of every folder above it
  std::string FFolder;     // the folder the watch was made for
  bool FRefused = false;  // and it cannot be watched, not only missing
  std::uint64_t FMoment = 0;
};

// The library's one watch.
TKeyStoreWatch& KeyStoreWatch();

}  // namespace olm::cryptoadapter
