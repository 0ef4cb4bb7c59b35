#include "updater/engine/files_list.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <system_error>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/side_by_side.h"
#include "updater/engine/file_mask.h"
#include "updater/engine/update_journal.h"

namespace olm {

namespace {

constexpr char kWireDelim = '\\';

using TDirEntry = platform::TFolderEntry;

// The entries of a folder in the order the system enumerates them, each with its
// status as the listing took it.
std::vector<TDirEntry> ListFolder(const std::string& folder) {
  std::vector<TDirEntry> entries;
  // A folder that cannot be read must not pass for an empty one: the engines would
  // take its files as missing.
  if (const std::error_code ec = platform::ListFolder(folder, entries)) throw EOSError::FromCode(ec.value(), "\r" + folder);
  return entries;
}

// The update journal (and its unfinished copy) belongs to the updater, not to any
// resource.
bool IsUpdaterOwnFile(const std::string& name) {
  const std::string journal = TUpdateJournal::kFileName;
  return name == journal || name == journal + ".tmp";
}

std::string JoinWire(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + kWireDelim + name;
}

std::string NativeFolder(const std::string& root, const std::string& dir) {
  std::string native = dir;
  std::replace(native.begin(), native.end(), kWireDelim, kPathDelim);
  return dir.empty() ? root : JoinNativePath(root, native);
}

// Readers of the CRC pass: one per core, and none beside the caller for a small
// inventory, whose files take less time than starting a thread.
unsigned CrcReaders(std::int64_t totalBytes) {
  constexpr std::int64_t kWorthAThread = 8 << 20;
  return totalBytes < kWorthAThread ? 1 : platform::CoresToUse();
}

// The folders read during one build, each read once however many masks cover it,
// by whichever mask's scan comes first; the others wait for that reading.
class TFolderListings {
 public:
  const std::vector<TDirEntry>& Of(const std::string& folder) {
    TListing* listing = nullptr;
    {
      std::lock_guard lock(FLock);
      std::unique_ptr<TListing>& slot = FByFolder[folder];
      if (!slot) slot = std::make_unique<TListing>();
      listing = slot.get();
    }
    std::call_once(listing->Read, [&] {
      try {
        listing->Entries = ListFolder(folder);
      } catch (...) {
        listing->Error = std::current_exception();
      }
    });
    if (listing->Error) std::rethrow_exception(listing->Error);
    return listing->Entries;
  }

 private:
  struct TListing {
    std::once_flag Read;
    std::vector<TDirEntry> Entries;
    std::exception_ptr Error;
  };
  std::mutex FLock;
  std::map<std::string, std::unique_ptr<TListing>> FByFolder;
};

using TFound = std::vector<std::pair<std::string, std::unique_ptr<TFileInfo>>>;

// Adds to `found` the matches of level `index` of a mask in the relative folder
// `dir` ("" at the top). Files and subfolders of one level are matched against the
// same mask part. A subfolder that matches the last part is not entered: there is
// no part left for its contents, so "*.*" selects the files of the root only. Links
// to folders are never entered (no cycles); links to files count as files.
void ScanLevel(const std::string& root, const std::string& dir, size_t index,
               const std::vector<std::string>& parts, TFolderListings& listings, TFound& found) {
  const std::string folder = NativeFolder(root, dir);
  const std::string& part = parts[index];
  const std::vector<TDirEntry>& entries = listings.Of(folder);
  if (index + 1 < parts.size()) {
    for (const TDirEntry& entry : entries)
      if (entry.IsFolder && MatchesMask(entry.Name, part))
        ScanLevel(root, JoinWire(dir, entry.Name), index + 1, parts, listings, found);
  }
  for (const TDirEntry& entry : entries) {
    if (entry.IsFolder || !MatchesMask(entry.Name, part)) continue;
    if (dir.empty() && IsUpdaterOwnFile(entry.Name)) continue;
    // Not a file: a dangling link, a link to a folder, a device, gone while listed.
    if (!entry.IsRegularFile) continue;
    found.emplace_back(JoinWire(dir, entry.Name),
                       std::make_unique<TFileInfo>(folder, SearchRecOf(entry.Name, entry.Status)));
  }
}

}  // namespace

bool TFilesList::BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir) {
  Clear();
  if (!platform::IsFolder(rootDir)) return false;
  std::string root = rootDir;
  while (root.size() > 1 && root.back() == kPathDelim) root.pop_back();
  // The masks are scanned side by side (their folders are read by several threads
  // at once); their matches join the list in the order of the masks, and the first
  // failing mask raises its error after the matches it found, as one scan after
  // the other would.
  struct TMaskScan {
    TFound Found;
    std::exception_ptr Error;
  };
  std::vector<TMaskScan> scans(masks.size());
  TFolderListings listings;
  platform::SideBySide(masks.size(), platform::CoresToUse(), [&](std::size_t k) {
    if (masks[k].empty()) return;
    try {
      ScanLevel(root, "", 0, SplitMask(masks[k]), listings, scans[k].Found);
    } catch (...) {
      scans[k].Error = std::current_exception();
    }
  });
  for (TMaskScan& scan : scans) {
    for (auto& [name, info] : scan.Found) AddData(std::move(name), std::move(info));
    if (scan.Error) std::rethrow_exception(scan.Error);
  }
  if (Count() == 0) return false;
  Sort();
  return true;
}

bool TFilesList::BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir,
                               std::unique_ptr<TFilesList>& list) {
  list.reset();
  auto built = std::make_unique<TFilesList>();
  if (!built->BuildFileList(masks, rootDir)) return false;
  list = std::move(built);
  return true;
}

void TFilesList::TakeCRCs() const {
  const auto count = static_cast<std::size_t>(Count());
  std::int64_t totalBytes = 0;
  for (int i = 0; i < Count(); ++i) totalBytes += GetData(i)->Size();
  // The largest files first, so that no reader is left with a large one at the end.
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return GetData(a)->Size() > GetData(b)->Size(); });
  std::vector<std::exception_ptr> errors(count);
  platform::SideBySide(count, CrcReaders(totalBytes), [&](std::size_t k) {
    try {
      GetData(order[k])->CRC32();
    } catch (...) {
      errors[static_cast<std::size_t>(order[k])] = std::current_exception();
    }
  });
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace olm
