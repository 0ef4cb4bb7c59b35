#pragma once
// Reads the raw version resource (a VS_VERSIONINFO block) of an executable file:
// from the resources of a PE file (PE32 or PE32+), or from the ELF section
// ".olm_version" that our own programs and libraries carry (see
// cmake/version_resource.cmake). Interpreting the block is TFileVersionInfo's job.
//
// The readers trust nothing in the file: every offset and size is checked, so a
// truncated or hostile file yields an empty result, never a crash. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace olm::platform {

// The ELF section that holds the version block of our own binaries.
inline constexpr std::string_view kVersionSectionName = ".olm_version";
// Resource type of a version resource (RT_VERSION).
inline constexpr std::uint16_t kResourceTypeVersion = 16;

// The version block of `file`: in a PE file the first resource of type 16 (its
// first name and first language), in an ELF file the ".olm_version" section;
// the bytes are cut to the block's own length. An empty path means the running
// program's own file. Empty when the file is missing, unreadable, not a
// regular file, malformed, or has no version block.
std::string ReadVersionResource(const std::filesystem::path& file);

// The same for a file image held in memory.
std::string ExtractVersionResource(std::string_view image);

}  // namespace olm::platform
