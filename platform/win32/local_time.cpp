#include "platform/local_time.h"

#include <ctime>

namespace olm::platform {

// The local broken-down time read back as if it were UTC is the offset ahead.
std::int64_t UtcOffsetAt(std::int64_t utcSeconds) {
  const auto secs = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (::localtime_s(&local, &secs) != 0) return 0;
  return static_cast<std::int64_t>(::_mkgmtime(&local)) - utcSeconds;
}

}  // namespace olm::platform
