#pragma once
// The local time zone of the system, as the C library alone does not tell it on
// every system (tm_gmtoff is POSIX's).
//
// Threads: any.

#include <cstdint>

namespace olm::platform {

// Seconds east of UTC of the local time at the moment `utcSeconds` (seconds since
// 1970-01-01 UTC), daylight saving included.
std::int64_t UtcOffsetAt(std::int64_t utcSeconds);

}  // namespace olm::platform
