/*
 * Runs a table of passwords through PasswordDigest and compares each result with a stored digest:
 * "ver3:" followed by 32 upper-case hex digits.
 */
#include "common/password_digest.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

TEST(PasswordDigest, Md5OfWindows1251Bytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "ver3:D41D8CD98F00B204E9800998ECF8427E"},
      {"secret", "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69"},
      {"пароль", "ver3:749789E4982B0C563F6729AAC100A614"},
      {"a€", "ver3:16541DA62231A31B42325DF04D3367E6"},  // the euro sign exists in 1251
      {"a✓", "ver3:771D1F0F5E79495265522D3392FFBADB"},  // a missing character becomes "?"
  };
  // Streaming the password into the failure text shows which row broke.
  for (const auto& [password, digest] : cases) EXPECT_EQ(PasswordDigest(password), digest) << password;
}

}  // namespace
}  // namespace olm
