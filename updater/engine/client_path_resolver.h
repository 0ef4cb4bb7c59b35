#pragma once
// Relative names of the client folder ("Reports\a.rpt") resolved to native paths
// without regard to letter case, as the Windows client expects, at a cost of O(1)
// per name: each folder on the way is read once and its entries kept folded. A
// name that does not exist yet is remembered as planned, so a later name that
// differs from it only in case resolves to the same entry, as it will once the
// update has created it.
//
// One resolver serves one update, while the folder changes only through that
// update. Main thread only.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace olm {

class TClientPathResolver {
 public:
  // `root`: the folder the names are relative to (native; trailing delimiters
  // ignored). It may itself be a symbolic link.
  explicit TClientPathResolver(std::string root);

  // The native path of `relativeName` ("\" or "/" separate folders; empty and "."
  // segments are skipped). Each segment that exists under another letter case
  // resolves to that entry (an exact match wins; among several matches the
  // byte-wise first); from the first segment that does not exist on, segments are
  // kept as given. Raises EArgumentException for a ".." segment and for a path
  // that passes through a symbolic link (a folder on the way that is a link could
  // lead anywhere; the last segment may be a link: it is replaced, never followed).
  std::string Resolve(std::string_view relativeName);

 private:
  struct TFolder {
    std::set<std::string> Names;                  // every entry, as written on disk
    std::map<std::u32string, std::string> ByFold;  // folded name -> byte-wise first entry
    std::set<std::string> Links;                  // entries that are symbolic links
  };
  TFolder& FolderAt(const std::string& path);
  static void Add(TFolder& folder, const std::string& name);

  std::string FRoot;
  std::unordered_map<std::string, TFolder> FFolders;  // by native path
};

}  // namespace olm
