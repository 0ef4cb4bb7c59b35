/*
 * Walks a relative name segment by segment from the root, looking up each segment in a cached
 * listing of the folder reached so far. A listing is read from disk once and afterwards changes
 * only when Resolve adds a planned name, so entries that others create meanwhile go unseen.
 */
#include "updater/engine/client_path_resolver.h"

#include <filesystem>
#include <system_error>

#include "common/strings.h"
#include "updater/engine/file_mask.h"
#include "updater/engine/file_name_case.h"

namespace olm {

namespace {

[[noreturn]] void RefuseName(std::string_view relativeName) {
  throw EArgumentException("Invalid file name: " + std::string(relativeName));
}

}  // namespace

// The size check keeps a root of "/" from being trimmed to nothing.
TClientPathResolver::TClientPathResolver(std::string root) : FRoot(std::move(root)) {
  while (FRoot.size() > 1 && FRoot.back() == kPathDelim) FRoot.pop_back();
}

void TClientPathResolver::Add(TFolder& folder, const std::string& name) {
  folder.Names.insert(name);
  const std::u32string folded = FoldFileName(name);
  const auto known = folder.ByFold.find(folded);
  // The byte-wise smaller spelling wins whatever order the disk lists them in: of "Readme" and
  // "README" the second is kept.
  if (known == folder.ByFold.end() || name < known->second) folder.ByFold[folded] = name;
}

// A folder that cannot be read (or does not exist yet) has no entries.
TClientPathResolver::TFolder& TClientPathResolver::FolderAt(const std::string& path) {
  const auto known = FFolders.find(path);
  if (known != FFolders.end()) return known->second;
  // References into an unordered_map survive later insertions, which lets Resolve hold `parent`
  // while further folders are added.
  TFolder& folder = FFolders[path];
  std::error_code ec;
  std::filesystem::directory_iterator it(path.empty() ? "." : path, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    Add(folder, name);
    std::error_code typeEc;
    if (it->is_symlink(typeEc)) folder.Links.insert(name);
  }
  return folder;
}

std::string TClientPathResolver::Resolve(std::string_view relativeName) {
  std::string path = FRoot;
  TFolder* parent = nullptr;   // the folder that holds the previous segment
  std::string previous;        // the previous segment as resolved
  size_t start = 0;
  while (start <= relativeName.size()) {
    size_t end = relativeName.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relativeName.size();
    const std::string segment(relativeName.substr(start, end - start));
    start = end + 1;
    // Skipped segments leave `parent` and `previous` alone, so "a//b" is checked just like "a/b".
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") RefuseName(relativeName);
    // The check looks one segment back, so a link is refused only when a further segment would
    // pass through it. The root is not checked, because `parent` is still null at the first
    // segment.
    if (parent && parent->Links.count(previous)) RefuseName(relativeName);
    TFolder& folder = FolderAt(path);
    std::string name = segment;
    if (!folder.Names.count(segment)) {
      const auto match = folder.ByFold.find(FoldFileName(segment));
      if (match != folder.ByFold.end())
        name = match->second;
      else
        Add(folder, segment);  // planned: later case variants resolve to it
    }
    path = JoinNativePath(path, name);
    parent = &folder;
    previous = name;
  }
  return path;
}

}  // namespace olm
