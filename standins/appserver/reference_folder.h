#pragma once
// The published reference copy of the client folder: which of its files belong to
// which resource (by the masks of the resource list), and safe access to a file by
// the relative name that travels on the wire ("Reports\a.rpt").
//
// Threads: const after construction; the file system is read on every call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "platform/file_system.h"
#include "standins/appserver/server_config.h"

namespace olm::appserver {

struct TPublishedFile {
  std::string Name;  // relative, "\" between levels
  std::string Path;  // native
  uint64_t Size = 0;
  platform::TFileStatus Status;  // as listed (a link's target)
};

struct TOpenedFile {
  platform::TFileHandle Fd;
  platform::TFileStatus Status;
};

class TReferenceFolder {
 public:
  TReferenceFolder(std::filesystem::path root, std::vector<TResourceDef> resources);

  const std::vector<TResourceDef>& Resources() const { return FResources; }
  // The masks of the named resources (names without regard to case; unknown ones
  // contribute nothing).
  std::vector<std::string> MasksOf(const std::vector<std::string>& names) const;
  // The files that match one of the masks, sorted by name without regard to case.
  // Raises ETaskError when no folder is configured, or when the folder or one of
  // its subfolders is missing or cannot be read.
  std::vector<TPublishedFile> List(const std::vector<std::string>& masks) const;
  // The file for a wire name: levels matched without regard to case; "." and ".."
  // levels, and anything that would end outside the folder, give nothing.
  std::optional<std::filesystem::path> Resolve(std::string_view name) const;
  // The regular file for a wire name whose levels are there exactly as written,
  // opened with its status in one walk that the kernel keeps inside the folder;
  // nothing where that walk does not find one (another letter case, a link that
  // names an absolute path, a kernel without the call): Resolve then decides.
  std::optional<TOpenedFile> OpenExact(std::string_view name) const;

 private:
  std::filesystem::path FRoot;
  std::vector<TResourceDef> FResources;
};

// A relative name against a whole mask: as many levels as the mask has parts
// ("\" or "/" between them), each matching its part. In a part "*.*" matches every
// name; "*" any run, "?" one character, "[set]" / "[!set]" one character of /
// outside a set of characters and ranges; all without regard to case.
bool MatchesMask(std::string_view relativeName, std::string_view mask);

// The resource list XML ("RESOURCELIST" / "RESOURCE" / "ITEM") for the specs, and
// the specs read back from such a text (raises for text that is not XML).
std::string ResourceListXml(const std::vector<TResourceDef>& resources);
std::vector<TResourceDef> ParseResourceList(std::string_view xml);

}  // namespace olm::appserver
