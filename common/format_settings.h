#pragma once
// Process-wide formatting settings for every date and number turned into text,
// the boot log's timestamps included. Set once at start-up, only read afterwards.

#include <string>

namespace olm {

struct TFormatSettings {
  char DateSeparator = '.';
  std::string ShortDateFormat = "dd/mm/yyyy";  // "/" stands for DateSeparator
  char TimeSeparator = ':';
  std::string LongTimeFormat = "hh:mm:ss";  // ":" stands for TimeSeparator
  char DecimalSeparator = '.';
  std::string ThousandSeparator = " ";
};

// The settings in force. The defaults are those the updater applies.
const TFormatSettings& FormatSettings();
// Replaces the settings; called only during start-up, before other threads exist.
void SetFormatSettings(const TFormatSettings& settings);

}  // namespace olm
