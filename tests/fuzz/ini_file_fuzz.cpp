// An ini file as the programs load it (the settings file and the connection file
// of bare name=value lines): its bytes decoded, parsed, read, changed and written
// back as text, and the connection parameters and ORB settings taken from it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "common/ini_file.h"
#include "updater/server/connection/connection_params.h"
#include "updater/server/corba/corba_intf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olm::TIniFile ini;
  ini.LoadFromText(olm::DecodeIniText(std::string_view(reinterpret_cast<const char*>(data), size)));
  for (const std::string& section : ini.ReadSections()) {
    for (const std::string& key : ini.ReadSection(section)) ini.ReadString(section, key, "");
    ini.ReadSectionValues(section);
  }
  ini.ReadSectionValues("");
  const olm::TConnectionParams params = olm::TConnectionParams::FromIniFile(ini);
  params.Value("Server");
  try {
    olm::TCorbaConnectionSettings::FromIniFile(ini);
  } catch (const std::exception&) {
    // Unreadable ORB settings are refused.
  }
  ini.WriteString("Fuzz", "Key", "Value");
  ini.DeleteKey("Main", "Server");
  ini.EraseSection("Common");
  olm::TIniFile again;
  again.LoadFromText(ini.Text());
  return 0;
}
