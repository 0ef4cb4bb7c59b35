// One answer of a "get_file" request as the updater reads it: warnings and hints
// taken out (message boxes answered at once), the root parsed, then the piece, its
// Base64 text, "part_size", "finished" and "time".
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "tests/fuzz/quiet_ui.h"
#include "updater/engine/get_file_protocol.h"
#include "updater/server/nserver_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olm::fuzz::InstallQuietMessageBoxes();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    olm::ReadGetFileAnswer(olm::ParseXMLRoot(olm::FilterResultXML(text)), "Fuzz.dll");
  } catch (const std::exception&) {
    // Raised errors are the reader's answer to a bad answer.
  }
  return 0;
}
