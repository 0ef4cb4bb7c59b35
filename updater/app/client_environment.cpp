/*
 * Derives the registry root and instance name from the command line and the client program's file
 * version, and stores them in the shared AppIdentity. ComputeStartupValues drives the rest: the
 * prefix feeds the registry name, which feeds the root, so its assignments must keep their order.
 * Settings are carried over at the same point, before the instance name is built.
 */
#include "updater/app/client_environment.h"

#include <algorithm>

#include "common/app_identity.h"
#include "common/command_line.h"
#include "common/file_version_info.h"
#include "common/strings.h"
#include "platform/registry.h"

namespace olm {

namespace {

struct TClientVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
};

// Empty when the file yields no fixed version block; callers then use the unversioned key or skip
// the carry-over.
std::optional<TClientVersion> ReadClientVersion(const std::filesystem::path& clientExe) {
  TFileVersionInfo info;
  info.Init(NormalizePath(clientExe.string()));
  TFixedFileInfo fixed;
  if (!info.GetFixedInfo(fixed)) return std::nullopt;
  // The upper 16 bits hold the major number and the lower 16 the minor: 0x0005000C gives 5.12.
  return TClientVersion{fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF};
}

std::string VersionKey(std::string_view appName, uint32_t major, uint32_t minor,
                       std::string_view regName) {
  return JoinName(RegistryBaseKey(appName) + std::to_string(major) + "." + std::to_string(minor),
                  regName) +
         "\\";
}

}  // namespace

std::string RegistryBaseKey(std::string_view appName) {
  return "\\Software\\TIV\\" + std::string(appName) + "\\";
}

std::string VersionedRegistryRoot(std::string_view appName, const std::filesystem::path& clientExe,
                                  std::string_view regName) {
  if (const auto version = ReadClientVersion(clientExe))
    return VersionKey(appName, version->Major, version->Minor, regName);
  // No version: the base key itself, joined with the registry name like a version.
  std::string base = RegistryBaseKey(appName);
  // The base ends with a backslash, while VersionKey passes JoinName a text without one; dropping
  // it gives both paths the same form.
  base.pop_back();
  return JoinName(base, regName) + "\\";
}

std::string CarryOverOlderSettings(std::string_view appName,
                                   const std::filesystem::path& clientExe,
                                   std::string_view regName) {
  const auto version = ReadClientVersion(clientExe);
  if (!version) return {};
  const std::string root = VersionKey(appName, version->Major, version->Minor, regName);
  platform::TRegistry reg;
  // An existing root is never overwritten. Minor 0 has no older minor version, and subtracting 1
  // from the unsigned number would wrap around.
  if (reg.KeyExists(root) || version->Minor == 0) return {};
  std::string candidate = VersionKey(appName, version->Major, version->Minor - 1, regName);
  // Version 5.3 tries 5.2, then 5.1, and stops there; 5.1 tries only 5.0, since this test keeps
  // the second subtraction from wrapping.
  if (!reg.KeyExists(candidate) && version->Minor > 1)
    candidate = VersionKey(appName, version->Major, version->Minor - 2, regName);
  if (!reg.KeyExists(candidate)) return {};
  reg.CopyKey(candidate, root);
  return candidate;
}

std::string MakeInstanceName(std::string_view appName, std::string_view prefix) {
  std::string suffix = std::string(appName) + "_" + std::string(prefix);
  // Prefix "A\B" with the name "ClientUpdater" ends as "ClientUpdater_A_B"; an empty prefix still
  // leaves the trailing "_".
  std::replace(suffix.begin(), suffix.end(), '\\', '_');
  return "TIV Soft Mutex: " + suffix;
}

void ComputeStartupValues(const TCommandLine& commandLine, const std::filesystem::path& programFolder,
                          const std::filesystem::path& clientExe) {
  TAppIdentity& id = AppIdentity();
  id.IniFileName = commandLine.SwitchValue("/INI", (programFolder / "Olm2Clnt.ini").string());
  id.InstancePrefix = commandLine.SwitchValue("/PREFIX", "");
  id.RegName = JoinName(id.InstancePrefix, commandLine.SwitchValue("/REGNAME", ""));
  id.RegistryRoot = VersionedRegistryRoot(id.AppName, clientExe, id.RegName);
  CarryOverOlderSettings(id.AppName, clientExe, id.RegName);
  id.InstanceName = MakeInstanceName(id.AppName, id.InstancePrefix);
}

}  // namespace olm
