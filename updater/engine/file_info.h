#pragma once
// The description of one file of an inventory: where it is, its size and its
// last-write time, and the CRC-32 of its contents on demand.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "platform/file_system.h"

namespace olm {

// Process-wide switch: when true, TFileInfo::Equals also compares the contents'
// CRC-32. Only CompareFilesEquals sets it. Main thread only.
extern bool UseCRCCompare;

// One entry of a directory search: a regular file (symbolic links followed).
struct TSearchRec {
  std::string Name;
  int64_t Size = 0;
  std::chrono::system_clock::time_point Time;  // last write
};

// The search record of the file at the native path `path`; nullopt when there is
// no regular file there (missing, a folder, a dangling link, a device).
std::optional<TSearchRec> ReadSearchRec(const std::string& path);
// The search record of a file named `name` with the status `status`.
TSearchRec SearchRecOf(std::string name, const platform::TFileStatus& status);

// Plain object; not shared between threads.
class TFileInfo {
 public:
  TFileInfo(std::string fileName, std::string filePath, int64_t size, TDateTime fileTime);
  // From a directory search of the native folder `path`.
  TFileInfo(std::string path, const TSearchRec& rec);
  // Looks the file up in its folder. A missing or empty file (or no regular file)
  // leaves every field empty or zero.
  explicit TFileInfo(const std::string& fullFileName);

  // Native folder path, file name, and both joined by the native delimiter.
  const std::string& Path() const { return FPath; }
  const std::string& FileName() const { return FFileName; }
  std::string FullPath() const;
  // Last-write time in local time, truncated to the millisecond.
  TDateTime FileTime() const { return FDT; }
  int64_t Size() const { return FSize; }
  // CRC-32 of the contents, computed on first read (0 when the file has gone).
  // Raises EOSError when the file exists but cannot be read.
  uint32_t CRC32() const;

  // Same size and same time (and same CRC when UseCRCCompare); names take no part.
  // False for a null `other`.
  bool Equals(const TFileInfo* other) const;

  // False when a name is empty or a file does not exist; otherwise sets
  // UseCRCCompare := useCRC and compares the two descriptions.
  static bool CompareFilesEquals(const std::string& fileName1, const std::string& fileName2,
                                 bool useCRC);

 private:
  std::string FPath;
  std::string FFileName;
  TDateTime FDT;
  mutable uint32_t FCRC32 = 0;
  int64_t FSize = 0;
};

}  // namespace olm
