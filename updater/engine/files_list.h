#pragma once
// The inventory of a folder tree: every file that a list of masks selects, keyed by
// its path relative to the scanned root, with "\" between folders as the names
// travel on the wire ("Reports\a.rpt").

#include <memory>
#include <string>
#include <vector>

#include "updater/engine/file_info.h"
#include "updater/engine/typed_string_list.h"

namespace olm {

// Plain object; not shared between threads. The same relative path occurs twice
// when two masks select the same file.
class TFilesList : public TTypedStringList<TFileInfo> {
 public:
  // Rebuilds the list for `masks` under the native folder `rootDir` and sorts it.
  // Returns false (empty list) when the root is not a folder or nothing matches.
  // Raises EArgumentException for an invalid mask (the list then holds what the
  // earlier masks added) and EOSError for a folder that cannot be read.
  bool BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir);
  // Creates and builds a list; `list` is null when the build returns false.
  static bool BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir,
                            std::unique_ptr<TFilesList>& list);

  // Takes the CRC-32 of every listed file (TFileInfo::CRC32), reading several
  // files at once on a machine with more than one core: the reads come from the
  // page cache at memory speed, which one core does not reach. Raises the error
  // of the first file in list order that cannot be read, as reading them one by
  // one would.
  void TakeCRCs() const;

};

}  // namespace olm
