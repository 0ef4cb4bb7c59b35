/*
 * Converts a file's last-write time to TDateTime and moves time stamps between TDateTime and
 * fixed-width text. Reading takes either the 23 characters that TimeText writes for a four-digit
 * year or the ten-character date. A file whose status cannot be read raises an error, while text
 * that cannot be read gives an empty optional.
 */
#include "standins/appserver/time_text.h"

#include <cstdio>

#include "platform/exception.h"

namespace olm::appserver {

TDateTime FileTime(const std::filesystem::path& file) {
  platform::TFileStatus status;
  if (const std::error_code ec = platform::StatusOf(file.string(), status))
    throw EOSError::FromCode(ec.value(), "\r" + file.string());
  return FileTimeOf(status);
}

TDateTime FileTimeOf(const platform::TFileStatus& status) {
  // Rounds down to whole milliseconds, the finest unit TimeText writes: 12.3459 s becomes 12.345
  // s, never a later time.
  return FromSystemTime(std::chrono::floor<std::chrono::milliseconds>(status.LastWrite));
}

std::string TimeText(TDateTime time) {
  const TDateParts p = DecodeDateTime(time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return text;
}

namespace {

// The digits at [pos, pos + count), or nothing when one is not a digit.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<TDateTime> ParseTimeText(std::string_view text) {
  // Digits does no bounds check, so these lengths keep its reads inside the text; the last one
  // covers positions 20 to 22 of 23.
  if (text.size() != 10 && text.size() != 23) return std::nullopt;
  TDateParts parts;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  parts.Year = *year;
  parts.Month = *month;
  parts.Day = *day;
  parts.Hour = parts.Minute = parts.Second = parts.Millisecond = 0;
  if (text.size() == 23) {
    const auto h = Digits(text, 11, 2), m = Digits(text, 14, 2), s = Digits(text, 17, 2),
               ms = Digits(text, 20, 3);
    if (!h || !m || !s || !ms) return std::nullopt;
    parts.Hour = *h;
    parts.Minute = *m;
    parts.Second = *s;
    parts.Millisecond = *ms;
  }
  // Digits lets a month 13 through; whatever EncodeDateTime refuses with EConvertError becomes an
  // empty result too.
  try {
    return EncodeDateTime(parts);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace olm::appserver
