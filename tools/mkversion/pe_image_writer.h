#pragma once
// Builds a minimal Windows executable: headers, a ".text" section whose entry
// point returns 0, and a ".rsrc" section with the given resources laid out as a
// Windows linker lays out a resource directory. Used to make PE files that carry
// a version resource (a stand-in "ClientShell.exe" of any version, test fixtures).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olm::platform {

enum class TPeFormat { Pe32, Pe32Plus };

// A resource type or name: a string when Name is not empty, else the number Id.
struct TResourceName {
  std::uint16_t Id = 0;
  std::string Name;  // UTF-8
};

struct TPeResource {
  TResourceName Type;
  TResourceName Name;
  std::uint16_t Language = 0;
  std::string Data;
};

// The image holding `resources` (none: no ".rsrc" section at all). Resources
// with the same type, name and language are a caller's error.
std::string BuildPeImage(const std::vector<TPeResource>& resources, TPeFormat format);

// The image holding `versionBlock` as resource type 16, id 1, in `language`.
std::string BuildPeImageWithVersion(std::string_view versionBlock, TPeFormat format, std::uint16_t language);

}  // namespace olm::platform
