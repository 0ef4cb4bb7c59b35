#pragma once
// Date-time as the system counts it: days since 1899-12-30 00:00 local time, the
// fraction being the time of day, kept to the millisecond.

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace olm {

struct TDateTime {
  double Value = 0;

  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : Value(v) {}
  friend constexpr auto operator<=>(const TDateTime&, const TDateTime&) = default;
};

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  friend bool operator==(const TDateParts&, const TDateParts&) = default;
};

// Raises EConvertError for parts out of range.
TDateTime EncodeDateTime(const TDateParts& parts);
TDateParts DecodeDateTime(TDateTime dt);

// Local time now, and conversion from/to system clock points (local time zone).
TDateTime Now();
TDateTime FromSystemTime(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point ToSystemTime(TDateTime dt);

// Text in the process-wide formatting settings: "dd.mm.yyyy hh:mm:ss".
std::string DateTimeToStr(TDateTime dt);
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt);

}  // namespace olm
