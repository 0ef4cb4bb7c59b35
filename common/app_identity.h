#pragma once
// Process-wide start-up values: who the program is (names, registry root, boot-log
// folder). The program sets them during start-up, before other threads exist, and
// clears the instance name at its end; otherwise they are only read. What one
// update works with travels in its context (updater/engine/update_context.h).

#include <string>

namespace olm {

struct TAppIdentity {
  std::string AppName = "OLM2";
  std::string AppTitle;  // caption of every message box; empty until the program sets it
  std::string ClientExeName = "ClientShell.exe";
  std::string IniFileName = "olm2clnt.ini";
  std::string InstancePrefix;
  std::string RegName;
  std::string RegistryRoot = "\\Software\\TIV\\OLM2\\";
  std::string InstanceName;
  // Folder of the boot log with a trailing delimiter; set only by InitLogFolder.
  std::string LogFolder;
};

// The values in force. Mutable only during start-up and in tests.
TAppIdentity& AppIdentity();

}  // namespace olm
