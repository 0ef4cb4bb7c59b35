#include "standins/appserver/reference_folder.h"

#include <algorithm>

#include "common/strings.h"
#include "common/xml_node.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

namespace fs = std::filesystem;

std::u32string FoldedCodePoints(std::string_view text) {
  const std::string folded = platform::FoldText(text);
  std::u32string out;
  out.reserve(folded.size());
  for (size_t pos = 0; pos < folded.size();) {
    const auto byte = static_cast<unsigned char>(folded[pos]);
    if (byte < 0x80) {
      out += static_cast<char32_t>(byte);
      ++pos;
      continue;
    }
    const auto ch = platform::NextCodePoint(folded, pos);
    out += ch.value_or(U'\uFFFD');
  }
  return out;
}

// Matches one bracket set at p[pos] ("[" already seen); moves pos past "]".
bool MatchSet(const std::u32string& p, size_t& pos, char32_t ch) {
  const bool negate = pos < p.size() && p[pos] == U'!';
  if (negate) ++pos;
  bool found = false;
  const size_t start = pos;
  while (pos < p.size() && (p[pos] != U']' || pos == start)) {
    if (pos + 2 < p.size() && p[pos + 1] == U'-' && p[pos + 2] != U']') {
      found = found || (ch >= p[pos] && ch <= p[pos + 2]);
      pos += 3;
    } else {
      found = found || ch == p[pos];
      ++pos;
    }
  }
  ++pos;  // the closing "]"
  return found != negate;
}

bool MatchFrom(const std::u32string& n, size_t ni, const std::u32string& p, size_t pi) {
  while (pi < p.size()) {
    if (p[pi] == U'*') {
      for (size_t k = ni; k <= n.size(); ++k)
        if (MatchFrom(n, k, p, pi + 1)) return true;
      return false;
    }
    if (ni >= n.size()) return false;
    if (p[pi] == U'[') {
      size_t next = pi + 1;
      if (!MatchSet(p, next, n[ni])) return false;
      pi = next;
    } else if (p[pi] != U'?' && p[pi] != n[ni]) {
      return false;
    } else {
      ++pi;
    }
    ++ni;
  }
  return ni == n.size();
}

std::vector<std::string> SplitLevels(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The entry of `folder` named `part`, exactly or else without regard to case.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& part) {
  std::error_code ec;
  if (fs::exists(folder / part, ec)) return folder / part;
  const std::string folded = platform::FoldText(part);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    if (platform::FoldText(entry.path().filename().string()) == folded) return entry.path();
  return std::nullopt;
}

bool IsInside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path canonicalPath = fs::canonical(path, ec);
  if (ec) return false;
  const auto mismatch = std::mismatch(canonicalRoot.begin(), canonicalRoot.end(),
                                      canonicalPath.begin(), canonicalPath.end());
  return mismatch.first == canonicalRoot.end();
}

}  // namespace

namespace {

// The levels of a name or mask, each folded: a list matches every mask with its
// names folded once.
using TFoldedLevels = std::vector<std::u32string>;

TFoldedLevels FoldedLevels(std::string_view text) {
  TFoldedLevels levels;
  for (const std::string& part : SplitLevels(text)) levels.push_back(FoldedCodePoints(part));
  return levels;
}

bool MatchesLevel(const std::u32string& name, const std::u32string& part) {
  return part == U"*.*" || MatchFrom(name, 0, part, 0);
}

bool MatchesFolded(const TFoldedLevels& name, const TFoldedLevels& mask) {
  if (mask.empty() || name.size() != mask.size()) return false;
  for (size_t i = 0; i < mask.size(); ++i)
    if (!MatchesLevel(name[i], mask[i])) return false;
  return true;
}

// `levels` with the levels of `name` (one, unless the name holds a "\") added.
TFoldedLevels WithLevelsOf(TFoldedLevels levels, const std::string& name) {
  for (const std::string& part : SplitLevels(name)) levels.push_back(FoldedCodePoints(part));
  return levels;
}

// The masks that can select a file directly in a folder whose levels are
// `dirLevels`: one level more than the folder, the folder's levels matching.
std::vector<const TFoldedLevels*> MasksForFilesIn(const TFoldedLevels& dirLevels,
                                                  const std::vector<TFoldedLevels>& masks) {
  std::vector<const TFoldedLevels*> live;
  for (const TFoldedLevels& mask : masks) {
    if (mask.size() != dirLevels.size() + 1) continue;
    if (std::equal(dirLevels.begin(), dirLevels.end(), mask.begin(), MatchesLevel)) live.push_back(&mask);
  }
  return live;
}

// Whether a file named `entryName` in a folder of `dirLevels` matches a mask. The
// folder's levels are matched once for all its files (`live`); only the file's own
// level is folded and matched per file.
bool FileMatches(const std::string& entryName, const TFoldedLevels& dirLevels,
                 const std::vector<const TFoldedLevels*>& live,
                 const std::vector<TFoldedLevels>& masks) {
  if (entryName.find('\\') != std::string::npos) {  // more than one level on the wire
    const TFoldedLevels folded = WithLevelsOf(dirLevels, entryName);
    return std::any_of(masks.begin(), masks.end(), [&](const TFoldedLevels& mask) { return MatchesFolded(folded, mask); });
  }
  if (live.empty()) return false;
  const std::u32string folded = FoldedCodePoints(entryName);
  return std::any_of(live.begin(), live.end(), [&](const TFoldedLevels* mask) { return MatchesLevel(folded, mask->back()); });
}

// Adds the wanted files of `folder` (wire name `dir` under `root`, its levels
// folded in `dirLevels`) and of its real subfolders, depth first in the order the
// system enumerates them; each status is taken relative to the open folder.
// Raises ETaskError at a folder that cannot be read: a listing without its files
// would tell every client to delete them.
void ListLevel(const fs::path& root, const fs::path& folder, const std::string& dir,
               const TFoldedLevels& dirLevels, const std::vector<TFoldedLevels>& masks,
               std::vector<TPublishedFile>& files) {
  std::vector<platform::TFolderEntry> entries;
  if (const std::error_code ec = platform::ListFolder(folder.string(), entries))
    throw ETaskError(kCodeInternal, "Не удалось прочитать папку эталона " + (dir.empty() ? std::string(".") : dir) +
                                        ": " + ec.message());
  const std::vector<const TFoldedLevels*> live = MasksForFilesIn(dirLevels, masks);
  // The name as it lies under the root (a link keeps its own name).
  const auto nameOf = [&dir](const std::string& entryName) {
    return dir.empty() ? entryName : dir + "\\" + entryName;
  };
  files.reserve(files.size() + entries.size());
  for (const platform::TFolderEntry& entry : entries) {
    if (entry.IsFolder) {
      ListLevel(root, folder / entry.Name, nameOf(entry.Name), WithLevelsOf(dirLevels, entry.Name), masks, files);
      continue;
    }
    if (!entry.IsRegularFile || !FileMatches(entry.Name, dirLevels, live, masks)) continue;
    std::string path = JoinNativePath(folder.native(), entry.Name);
    if (entry.IsLink && !IsInside(root, path)) continue;
    files.push_back({nameOf(entry.Name), std::move(path), entry.Status.Size, entry.Status});
  }
}

}  // namespace

bool MatchesMask(std::string_view relativeName, std::string_view mask) {
  return MatchesFolded(FoldedLevels(relativeName), FoldedLevels(mask));
}

TReferenceFolder::TReferenceFolder(fs::path root, std::vector<TResourceDef> resources)
    : FRoot(std::move(root)), FResources(std::move(resources)) {}

std::vector<std::string> TReferenceFolder::MasksOf(const std::vector<std::string>& names) const {
  std::vector<std::string> masks;
  for (const std::string& name : names)
    for (const TResourceDef& resource : FResources)
      if (SameText(resource.Name, name)) masks.insert(masks.end(), resource.Masks.begin(), resource.Masks.end());
  return masks;
}

std::vector<TPublishedFile> TReferenceFolder::List(const std::vector<std::string>& masks) const {
  // No folder to compare with is an error, not an empty folder: an empty list would
  // tell every client to delete its files.
  if (FRoot.empty()) throw ETaskError(kCodeInternal, "Папка эталона не задана");
  std::error_code ec;
  if (!fs::is_directory(FRoot, ec)) throw ETaskError(kCodeInternal, "Папка эталона недоступна");
  std::vector<TPublishedFile> files;
  std::vector<TFoldedLevels> foldedMasks;
  for (const std::string& mask : masks) foldedMasks.push_back(FoldedLevels(mask));
  ListLevel(FRoot, FRoot, "", {}, foldedMasks, files);
  // Each name is folded once, not at every comparison, and the files move once,
  // into their sorted place.
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) keyed.emplace_back(platform::FoldText(files[i].Name), i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<TPublishedFile> sorted;
  sorted.reserve(files.size());
  for (const auto& [key, index] : keyed) sorted.push_back(std::move(files[index]));
  return sorted;
}

std::optional<fs::path> TReferenceFolder::Resolve(std::string_view name) const {
  if (FRoot.empty()) return std::nullopt;
  fs::path path = FRoot;
  for (const std::string& part : SplitLevels(name)) {
    if (part == "." || part == "..") return std::nullopt;
    const std::optional<fs::path> entry = FindEntry(path, part);
    if (!entry) return std::nullopt;
    path = *entry;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || !IsInside(FRoot, path)) return std::nullopt;
  return path;
}

std::optional<TOpenedFile> TReferenceFolder::OpenExact(std::string_view name) const {
  if (FRoot.empty()) return std::nullopt;
  std::string relative;
  for (const std::string& part : SplitLevels(name)) {
    if (part == "." || part == "..") return std::nullopt;
    relative += relative.empty() ? part : "/" + part;
  }
  if (relative.empty()) return std::nullopt;
  TOpenedFile file;
  if (platform::OpenBeneath(FRoot.string(), relative, file.Fd, file.Status) || file.Status.Kind != platform::TFileKind::Regular)
    return std::nullopt;
  return file;
}

std::string ResourceListXml(const std::vector<TResourceDef>& resources) {
  const TXMLNode root = NewXMLRoot("RESOURCELIST");
  root.SetAttribute("CAPTION", "Список ресурсов");
  const TXMLNode container = root.AppendChild("RESOURCE");
  for (const TResourceDef& resource : resources) {
    const TXMLNode item = container.AppendChild("RESOURCE");
    item.SetAttribute("NAME", resource.Name);
    item.SetAttribute("CAPTION", resource.Caption);
    item.SetAttribute("REQUIRED", resource.Required ? "1" : "0");
    const TXMLNode masks = item.AppendChild("ITEM");
    for (const std::string& mask : resource.Masks) masks.AppendChild("ITEM").SetAttribute("PATH", mask);
  }
  return root.Xml();
}

std::vector<TResourceDef> ParseResourceList(std::string_view xml) {
  std::vector<TResourceDef> resources;
  TXMLNode container;
  if (!FindChild(ParseXMLRoot(xml), "RESOURCE", container)) return resources;
  for (const TXMLNode& item : ChildElements(container)) {
    TResourceDef resource;
    GetAttrStr(item, "NAME", resource.Name);
    GetAttrStr(item, "CAPTION", resource.Caption);
    std::string required;
    GetAttrStr(item, "REQUIRED", required);
    resource.Required = required == "1";
    TXMLNode masks;
    if (FindChild(item, "ITEM", masks))
      for (const TXMLNode& mask : ChildElements(masks)) {
        std::string path;
        if (GetAttrStr(mask, "PATH", path)) resource.Masks.push_back(path);
      }
    resources.push_back(std::move(resource));
  }
  return resources;
}

}  // namespace olm::appserver
