// A file of the client folder read for its version: the version block taken out
// of a PE or ELF image, then read as the updater and the programs read it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/file_version_info.h"
#include "platform/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  olm::TFileVersionInfo info;
  info.FInfo = olm::platform::ExtractVersionResource(image);
  info.FSize = static_cast<std::int32_t>(info.FInfo.size());
  if (info.IsEmpty()) return 0;
  olm::TFixedFileInfo fixed;
  info.GetFixedInfo(fixed);
  info.GetVerStr(true);
  info.GetVerStr(false);
  for (const char* name : {"ProductName", "FileDescription", "FileVersion", "CompanyName"})
    info.GetStrValue(name);
  info.QueryValue("\\VarFileInfo\\Translation");
  info.QueryValue("\\StringFileInfo\\041904E3\\ProductName");
  return 0;
}
