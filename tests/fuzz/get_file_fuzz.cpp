// One answer of a "get_file" request as the updater reads it: warnings and hints
// taken out (message boxes answered at once), then the piece, its Base64 text,
// "part_size", "finished" and "time". The answer is read from its text (one pass
// for the server's usual shape) and from its parsed tree; both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

#include "common/xml_node.h"
#include "tests/fuzz/quiet_ui.h"
#include "updater/engine/get_file_protocol.h"
#include "updater/server/nserver_data.h"

namespace {

std::string Outcome(const std::function<olm::TGetFilePiece()>& read) {
  try {
    const olm::TGetFilePiece piece = read();
    return "bytes=" + piece.Bytes + " finished=" + std::to_string(piece.Finished) +
           " time=" + std::to_string(piece.Time.Value);
  } catch (const std::exception& e) {
    // Raised errors are the reader's answer to a bad answer.
    return std::string(typeid(e).name()) + ": " + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olm::fuzz::InstallQuietMessageBoxes();
  std::string filtered;
  try {
    filtered = olm::FilterResultXML(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  const std::string viaText =
      Outcome([&] { return olm::ReadGetFileAnswerText(filtered, "Fuzz.dll"); });
  const std::string viaTree =
      Outcome([&] { return olm::ReadGetFileAnswer(olm::ParseXMLRoot(filtered), "Fuzz.dll"); });
  if (viaText != viaTree) std::abort();
  return 0;
}
