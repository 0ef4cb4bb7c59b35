#pragma once
// The start-up values of the updater that depend on the command line and on the
// client program: connection file, registry root (carrying over the settings of an
// older minor version of the client), instance name.

#include <filesystem>
#include <string>
#include <string_view>

namespace olm {

class TCommandLine;

// "\Software\TIV\" + appName + "\".
std::string RegistryBaseKey(std::string_view appName);

// The registry root for the client program's version: base + "M.m" joined with
// `regName`, or base joined with `regName` without a version segment when the
// client has no version information. Ends with a backslash.
std::string VersionedRegistryRoot(std::string_view appName, const std::filesystem::path& clientExe,
                                  std::string_view regName);

// When `root` does not exist under HKEY_CURRENT_USER, copies the key of the nearest
// older minor version (at most two back) into it, recursively. Returns the key that
// was copied, or an empty text.
std::string CarryOverOlderSettings(std::string_view appName,
                                   const std::filesystem::path& clientExe,
                                   std::string_view regName);

// "TIV Soft Mutex: " + (appName + "_" + prefix) with every backslash made "_".
std::string MakeInstanceName(std::string_view appName, std::string_view prefix);

// Sets IniFileName, InstancePrefix, RegName, RegistryRoot and InstanceName from the
// command line, the program folder and the client program `clientExe`.
void ComputeStartupValues(const TCommandLine& commandLine, const std::filesystem::path& programFolder,
                          const std::filesystem::path& clientExe);

}  // namespace olm
