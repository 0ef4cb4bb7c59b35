/*
 * Gives the local zone's offset from UTC, in seconds east, at a given moment.
 */
#include "platform/local_time.h"

#include <ctime>

namespace olm::platform {

std::int64_t UtcOffsetAt(std::int64_t utcSeconds) {
  const auto secs = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  localtime_r(&secs, &local);
  return local.tm_gmtoff;
}

}  // namespace olm::platform
