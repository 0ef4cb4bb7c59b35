#pragma once
// zlib's own gzip reader, for tests that check frames written by our code against
// an independent implementation.

#include <optional>
#include <string>
#include <string_view>

namespace olm::test {

// The contents of the one gzip member that `member` holds, or nothing when it is
// broken or followed by other bytes.
std::optional<std::string> ZlibGunzip(std::string_view member);

}  // namespace olm::test
