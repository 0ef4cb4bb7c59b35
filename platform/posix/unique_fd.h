#pragma once
// The descriptor side of TFileHandle, for the POSIX implementation only.

#include "platform/file_handle.h"

namespace olm::platform::posix {

inline int FdOf(const TFileHandle& file) { return static_cast<int>(file.Native()); }
inline int FdOf(TWaitable waitable) { return static_cast<int>(waitable.Native); }

}  // namespace olm::platform::posix
