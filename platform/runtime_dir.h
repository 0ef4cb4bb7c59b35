#pragma once
// The per-user private folder for lock files and temporary copies: mode 0700, owned
// by us. Anything placed there can be neither replaced nor read by other users, which
// matters because library copies in it are later loaded into the process.

#include <filesystem>

namespace olm::platform {

// $XDG_RUNTIME_DIR/olm when XDG_RUNTIME_DIR is an absolute path, otherwise
// ${TMPDIR:-/tmp}/olm-<uid>. Created on demand. Raises EOSError when the folder
// cannot be created, or exists as a symlink, a non-folder, a folder of another user
// or one that the group or others may access. Reads the environment on every call.
std::filesystem::path PrivateRuntimeFolder();

// The user's temporary folder: the subfolder "tmp" of the runtime folder, with the
// same guarantees.
std::filesystem::path PrivateTempFolder();

// Creates `folder` with mode 0700 when missing and checks that it is private as above.
// The parent must exist.
void EnsurePrivateFolder(const std::filesystem::path& folder);

}  // namespace olm::platform
