/*
 * Turns the result of a stat call into a TFileStatus, with the mode split into a kind and
 * permission bits and the times converted to the system clock.
 */
#pragma once
// TFileStatus from what stat(2) gives, for the POSIX implementation only.

#include <sys/stat.h>

#include <chrono>

#include "platform/file_system.h"

namespace olm::platform::posix {

inline std::chrono::system_clock::time_point TimePointOf(const timespec& time) {
  const auto since = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
  // The clock's tick may be coarser than a nanosecond; the cast then drops the remainder.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

inline TFileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TFileKind::Regular;
  if (S_ISDIR(mode)) return TFileKind::Folder;
  if (S_ISLNK(mode)) return TFileKind::Link;
  // Pipes, sockets and devices end up here.
  return TFileKind::Other;
}

inline TFileStatus StatusFromStat(const struct stat& st) {
  TFileStatus status;
  status.Kind = KindOf(st.st_mode);
  status.Size = static_cast<std::uint64_t>(st.st_size);
  status.LastWrite = TimePointOf(st.st_mtim);
  status.LastChange = TimePointOf(st.st_ctim);
  // Keeps the set-ID and sticky bits besides rwx and drops the file type: 0100644 becomes 0644.
  status.Permissions = static_cast<TPermissions>(st.st_mode & 07777);
  status.Device = static_cast<std::uint64_t>(st.st_dev);
  status.FileId = static_cast<std::uint64_t>(st.st_ino);
  return status;
}

}  // namespace olm::platform::posix
