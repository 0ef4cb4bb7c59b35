#pragma once
// Time stamps as the client writes and reads them: local time,
// "YYYY-MM-DDTHH:MM:SS.ZZZ", or "YYYY-MM-DD" alone for exactly midnight.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/date_time.h"
#include "platform/file_system.h"

namespace olm::appserver {

// The last-write time of a file in local time, to the millisecond.
TDateTime FileTime(const std::filesystem::path& file);
// The same from a status already taken.
TDateTime FileTimeOf(const platform::TFileStatus& status);
// Always the full form "YYYY-MM-DDTHH:MM:SS.ZZZ".
std::string TimeText(TDateTime time);
// Reads the full form or the date alone; nothing for any other text.
std::optional<TDateTime> ParseTimeText(std::string_view text);

}  // namespace olm::appserver
