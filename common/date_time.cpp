/*
 * Converts between a day count with a fraction, calendar parts, system clock points and text.
 * Calendar work goes through days relative to 1970-01-01, shifted by kEpochOffsetDays to the
 * 1899-12-30 origin. Before that origin the integral part counts back while the fraction still
 * runs forward from midnight, so encoding, decoding and FromMilliseconds treat negative values
 * separately. The text functions decode first and then expand a pattern from the process-wide
 * settings.
 */
#include "common/date_time.h"

#include <cmath>
#include <ctime>

#include "common/format_settings.h"
#include "platform/exception.h"
#include "platform/local_time.h"

namespace olm {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. For -25569 the shifted count is 693899, era 4, day 109511 of the era,
// year 299 in it and day 304 from March, which gives 1899-12-30.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Works out to -25569: subtracting it turns a 1970-based day into a TDateTime day, adding it goes
// back.
constexpr int64_t kEpochOffsetDays = DaysFromCivil(1899, 12, 30);  // relative to 1970

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Milliseconds since 1899-12-30 00:00. Negative values count backwards in days but
// forwards in the time of day, as the system's date-time does.
int64_t ToMilliseconds(TDateTime dt) {
  // Truncation, not floor: -1.25 must split into day -1 and 0.25 (06:00), where floor would give
  // -2 and 0.75.
  const double days = std::trunc(dt.Value);
  const double frac = std::fabs(dt.Value - days);
  return static_cast<int64_t>(days) * kMsPerDay +
         (dt.Value < 0 ? -1 : 1) * std::llround(frac * kMsPerDay);
}

// Takes a linear count, unlike the result of ToMilliseconds, so before the epoch the two are not
// inverses.
TDateTime FromMilliseconds(int64_t ms) {
  const int64_t days = ms / kMsPerDay;
  const int64_t rest = ms % kMsPerDay;
  if (ms >= 0) return TDateTime(static_cast<double>(days) + static_cast<double>(rest) / kMsPerDay);
  // Before the epoch: the integral part counts days back, the fraction is the time.
  int64_t d = days, r = rest;
  // Six hours before the epoch is -21600000: d becomes -1 and r 64800000, giving -1.75, which is
  // 18:00 on 1899-12-29.
  if (r != 0) { --d; r += kMsPerDay; }
  return TDateTime(static_cast<double>(d) - static_cast<double>(r) / kMsPerDay);
}

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// Expands a format of the kinds "dd/mm/yyyy" and "hh:mm:ss".
std::string FormatParts(const std::string& format, const TDateParts& p) {
  const TFormatSettings& fs = FormatSettings();
  std::string out;
  for (size_t i = 0; i < format.size();) {
    // Length of the run of letter `c` at `i`; setting bit 0x20 makes the match ignore ASCII case.
    auto run = [&](char c) {
      size_t n = 0;
      while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
      return n;
    };
    const char c = static_cast<char>(format[i] | 0x20);
    size_t n = 0;
    if (c == 'd' && (n = run('d'))) out += Pad(p.Day, n >= 2 ? 2 : 1);
    else if (c == 'm' && (n = run('m'))) {
      // "mm" after hours means minutes, as in "hh:mm:ss".
      const bool minutes = format.find_first_of("hH") < i;
      // In "hh:mm:ss" the h at 0 precedes the m at 3, so minutes; in "dd/mm/yyyy" the search gives
      // npos, so the month.
      out += Pad(minutes ? p.Minute : p.Month, n >= 2 ? 2 : 1);
    } else if (c == 'y' && (n = run('y'))) out += n >= 3 ? Pad(p.Year, 4) : Pad(p.Year % 100, 2);
    else if (c == 'h' && (n = run('h'))) out += Pad(p.Hour, n >= 2 ? 2 : 1);
    else if (c == 's' && (n = run('s'))) out += Pad(p.Second, n >= 2 ? 2 : 1);
    else if (format[i] == '/') { out += fs.DateSeparator; n = 1; }
    else if (format[i] == ':') { out += fs.TimeSeparator; n = 1; }
    else { out += format[i]; n = 1; }
    i += n;
  }
  return out;
}

}  // namespace

TDateTime EncodeDateTime(const TDateParts& p) {
  // The month is tested before DaysInMonth uses it as an array index, so keep this order.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
    throw EConvertError("Invalid argument to date encode");
  const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month),
                                     static_cast<unsigned>(p.Day)) - kEpochOffsetDays;
  const int64_t timeMs = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
  const double frac = static_cast<double>(timeMs) / kMsPerDay;
  // 06:00 on 1899-12-29 is day -1 with fraction 0.25 and must become -1.25, hence the subtraction.
  return TDateTime(days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac);
}

TDateParts DecodeDateTime(TDateTime dt) {
  const int64_t ms = ToMilliseconds(dt);
  int64_t days = ms / kMsPerDay;
  int64_t timeMs = ms % kMsPerDay;
  if (timeMs < 0) timeMs = -timeMs;  // before the epoch the fraction is still the time
  TDateParts p;
  CivilFromDays(days + kEpochOffsetDays, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(timeMs % 1000);
  p.Second = static_cast<int>(timeMs / 1000 % 60);
  p.Minute = static_cast<int>(timeMs / 60000 % 60);
  p.Hour = static_cast<int>(timeMs / 3600000);
  return p;
}

TDateTime FromSystemTime(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  // Rounds down before 1970 so that the milliseconds left over stay in 0..999: -1 ms gives second
  // -1 and 999 ms.
  const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int64_t localMs =
      (static_cast<int64_t>(secs) + platform::UtcOffsetAt(secs)) * 1000 + (ms - secs * 1000LL);
  return FromMilliseconds(localMs - kEpochOffsetDays * kMsPerDay);
}

std::chrono::system_clock::time_point ToSystemTime(TDateTime dt) {
  const TDateParts p = DecodeDateTime(dt);
  std::tm local{};
  local.tm_year = p.Year - 1900;
  local.tm_mon = p.Month - 1;
  local.tm_mday = p.Day;
  local.tm_hour = p.Hour;
  local.tm_min = p.Minute;
  local.tm_sec = p.Second;
  // Negative lets mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const std::time_t secs = mktime(&local);
  // std::tm holds whole seconds only, so the milliseconds are added back here.
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(p.Millisecond);
}

TDateTime Now() { return FromSystemTime(std::chrono::system_clock::now()); }

std::string DateToStr(TDateTime dt) {
  return FormatParts(FormatSettings().ShortDateFormat, DecodeDateTime(dt));
}

std::string TimeToStr(TDateTime dt) {
  return FormatParts(FormatSettings().LongTimeFormat, DecodeDateTime(dt));
}

// Date and time are expanded separately, so "mm" in the date pattern is never taken for minutes.
std::string DateTimeToStr(TDateTime dt) { return DateToStr(dt) + " " + TimeToStr(dt); }

}  // namespace olm
