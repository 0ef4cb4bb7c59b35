/*
 * Checks the conversion between calendar parts, a day count held in a double, text and the system
 * clock. Encoding and decoding are tested as a pair, so a change to one must keep the other its
 * inverse.
 */
#include "common/date_time.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace olm {
namespace {

TEST(DateTime, EncodesDaysSince18991230) {
  const std::pair<TDateParts, double> cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1}, 2.0},
      {{2000, 1, 1, 12}, 36526.5},
      {{1899, 12, 29, 6}, -1.25},  // before the epoch the fraction still counts forwards
  };
  for (const auto& [parts, value] : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(parts).Value, value);
    EXPECT_EQ(DecodeDateTime(TDateTime(value)), parts);
  }
}

TEST(DateTime, KeepsMilliseconds) {
  // The last millisecond of a day: rounding upwards while decoding would move it into the next
  // date.
  const TDateParts parts{2026, 12, 14, 23, 59, 59, 999};
  EXPECT_EQ(DecodeDateTime(EncodeDateTime(parts)), parts);
}

TEST(DateTime, RejectsInvalidParts) {
  EXPECT_THROW(EncodeDateTime({2025, 2, 29}), EConvertError);
  EXPECT_THROW(EncodeDateTime({2026, 13, 1}), EConvertError);
  EXPECT_NO_THROW(EncodeDateTime({2024, 2, 29}));
}

TEST(DateTime, FormatsWithTheProcessSettings) {
  const TDateTime dt = EncodeDateTime({2026, 12, 14, 10, 7, 2});
  EXPECT_EQ(DateTimeToStr(dt), "14.12.2026 10:07:02");
}

TEST(DateTime, SystemTimeRoundTripsToTheMillisecond) {
  const auto now = std::chrono::system_clock::now();
  const auto back = ToSystemTime(FromSystemTime(now));
  const auto diff = std::chrono::duration_cast<std::chrono::milliseconds>(back - now).count();
  // duration_cast cuts towards zero, so a difference of 1.9 ms still counts as 1 and passes.
  EXPECT_LE(std::abs(diff), 1);
}

}  // namespace
}  // namespace olm
