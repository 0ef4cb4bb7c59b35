#pragma once
// A named mutex shared by the processes of this user. On Windows the system's mutex
// object of that name. On POSIX a lock file per name in the
// private runtime folder, held with an open-file-description lock (fcntl
// F_OFD_SETLK). Such a lock belongs to the open file, not to the thread or process,
// so a second take in the same process conflicts too, and it ends with the last
// close of the file, at the latest when the holder's process ends. Unlike flock it
// lets Exists() test for a holder without taking the lock itself, so a probe never
// makes a concurrent take fail. The file is opened close-on-exec, so programs that
// we start never inherit the lock.

#include <string>
#include <string_view>

#include "platform/file_handle.h"

namespace olm::platform {

class TNamedMutex {
 public:
  // Takes the mutex `name` (any text; names are case-sensitive). The result either
  // owns it until it is destroyed, or tells that another holder has it
  // (AlreadyExisted()). Raises EOSError when the lock file cannot be opened.
  static TNamedMutex CreateAndOwn(std::string_view name);
  // Whether some holder (this process included) owns the mutex `name` now. Never
  // creates it.
  static bool Exists(std::string_view name);

  TNamedMutex(TNamedMutex&& other) noexcept;
  TNamedMutex& operator=(TNamedMutex&& other) noexcept;
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;
  // Releases the mutex when owned.
  ~TNamedMutex();

  bool Owned() const { return FHeld.Valid(); }
  bool AlreadyExisted() const { return !FHeld.Valid(); }
  const std::string& Name() const { return FName; }

  // The lock file's name for `name`: every byte outside [A-Za-z0-9._-] as %XX, then
  // ".lock".
  static std::string LockFileName(std::string_view name);

 private:
  TNamedMutex(std::string name, std::string path, TFileHandle held)
      : FName(std::move(name)), FPath(std::move(path)), FHeld(std::move(held)) {}
  void Release() noexcept;

  std::string FName;
  std::string FPath;
  TFileHandle FHeld;  // the lock file or mutex object while owned
};

}  // namespace olm::platform
