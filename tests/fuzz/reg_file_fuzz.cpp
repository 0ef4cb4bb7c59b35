// A file given to "olm-reg import": parsed whole before anything is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/olm_reg/reg_file.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    olm::platform::regtool::ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.reg");
  } catch (const olm::platform::ERegistryException&) {
    // A malformed file is refused with its line.
  }
  return 0;
}
