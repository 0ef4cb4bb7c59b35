#pragma once
// The boot log: one time-stamped line per event in a text file per user and
// instance prefix, opened and closed for every line. It never fails: a line that
// cannot be written is lost silently. Safe to call from any thread (each line is
// one append).

#include <exception>
#include <string>
#include <string_view>

namespace olm {

// Appends "dd.mm.yyyy hh:mm:ss <text>\r\n"; with `rewrite` the file starts afresh.
void WriteBootLog(std::string_view text, bool rewrite = false);

// Writes "<class name>: <message>" of the exception.
void LogError(const std::exception& error);

// The roaming application-data folder (created if missing) + AppName + "/".
// Raises EOSError when the system cannot give the folder.
std::string GetAppDataFolder();

// Sets LogFolder to GetAppDataFolder() + "ClientLog/" and creates it. A folder that
// cannot be created is not reported. The program calls it once with the default
// AppName and again after setting its own.
void InitLogFolder();

// Full name of the boot log file for the current identity values.
std::string BootLogFileName();

}  // namespace olm
