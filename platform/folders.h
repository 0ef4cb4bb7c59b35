#pragma once
// Well-known folders of the user. The user's temporary folder is PrivateTempFolder()
// of runtime_dir.h.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/runtime_dir.h"

namespace olm::platform {

// ${XDG_DATA_HOME:-$HOME/.local/share}; a relative XDG_DATA_HOME is ignored as the
// XDG rules say. Created (mode 0700 for new levels) when missing; raises EOSError
// when it cannot be.
std::filesystem::path RoamingAppDataFolder();

// ${XDG_CACHE_HOME:-$HOME/.cache}, under the same rules; created (0700) when missing.
std::filesystem::path UserCacheFolder();

// Creates `folder` and every missing parent (mode 0777 less the umask). Nothing
// happens when it exists as a folder; raises EOSError when a level cannot be created
// or exists as something else.
void ForceDirectories(const std::filesystem::path& folder);

// `text` made safe for a part of a file name: bytes other than A-Z, a-z, 0-9, ".",
// "_" and "-" become "%XX" (upper-case hex), so it holds no "/" and, put between a
// fixed start and end, never names another folder. Different texts give different
// parts.
std::string SafeFileNamePart(std::string_view text);

}  // namespace olm::platform
