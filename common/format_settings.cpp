/*
 * Holds the single settings object, created on first use and shared by reader and writer.
 */
#include "common/format_settings.h"

namespace olm {

namespace {
TFormatSettings& Settings() {
  static TFormatSettings settings;
  return settings;
}
}  // namespace

const TFormatSettings& FormatSettings() { return Settings(); }

void SetFormatSettings(const TFormatSettings& settings) { Settings() = settings; }

}  // namespace olm
