// The updater's command line: the input's NUL-separated parts are the
// parameters; the switches the program asks for are read, one is removed, and the
// line for a restarted program is joined.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/variant.h"
#include "platform/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts{"updater"};
  std::string part;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(part);
      part.clear();
    } else {
      part += static_cast<char>(data[i]);
    }
  }
  texts.push_back(part);
  std::vector<const char*> argv;
  for (const std::string& text : texts) argv.push_back(text.c_str());

  olm::TCommandLine line = olm::TCommandLine::FromArgs(static_cast<int>(argv.size()), argv.data());
  for (const char* name : {"/UPDATEMODE", "/INSTANCE", "/UPDATESHAREPATH", "/INI", "/PREFIX", "/REGNAME"})
    line.SwitchValue(name, line.HasSwitch(name) ? "" : "default");
  try {
    olm::TVariant(line.SwitchValue("/ROOTPROCESS", "0")).ToInt();
  } catch (const olm::EConvertError&) {
    // Not a number: the program refuses it.
  }
  line.RemoveSwitch("/UPDATEMODE");
  line.SwitchLine();
  return 0;
}
