/*
 * Looks up a response header by scanning the stored lines in order.
 */
#include "updater/server/http/http_lib.h"

#include "common/strings.h"

namespace olm {

std::optional<std::string> TfxHttpHeaders::Value(std::string_view name) const {
  for (const std::string& line : FLines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !SameText(std::string_view(line).substr(0, colon), name))
      continue;
    // For "Age:  7" start moves from 4 to 6; a blank value gives an empty string, not nullopt.
    std::size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

}  // namespace olm
