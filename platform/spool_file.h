#pragma once
// A file without a name in the user's private temporary folder: a place for data
// too large to keep in memory (a request body being received). Gone when closed.
// One owner at a time; not thread-safe.

#include <cstddef>
#include <string>

#include "platform/file_handle.h"

namespace olm::platform {

class TSpoolFile {
 public:
  // Raises EOSError when the file cannot be made.
  TSpoolFile();
  ~TSpoolFile();
  TSpoolFile(const TSpoolFile&) = delete;
  TSpoolFile& operator=(const TSpoolFile&) = delete;

  // Appends; raises EOSError when the write fails (a full disk).
  void Append(const char* data, std::size_t size);
  std::size_t Size() const { return FSize; }
  // Everything written so far.
  std::string ReadAll() const;

 private:
  TFileHandle FFile;
  std::size_t FSize = 0;
};

// Raises the soft limit of open files to the hard limit (a server holding many
// connections needs more than the usual 1024); returns the soft limit in effect.
std::size_t RaiseOpenFileLimit();

}  // namespace olm::platform
