/*
 * Keeps the parameters as given and splits them at the colon anew on each look-up, so removal and
 * joining work on the original texts. Look-ups scan in order, and the first match wins.
 */
#include "common/command_line.h"

#include <algorithm>

#include "common/strings.h"
#include "platform/process.h"

namespace olm {

namespace {

std::string_view NamePart(std::string_view param) {
  const size_t colon = param.find(':');
  return colon == std::string_view::npos ? param : param.substr(0, colon);
}

}  // namespace

TCommandLine TCommandLine::FromArgs(int argc, const char* const* argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  return TCommandLine(std::move(params));
}

bool TCommandLine::HasSwitch(std::string_view name) const {
  return std::any_of(FParams.begin(), FParams.end(), [&](const std::string& p) {
    // The second test finds a name that itself holds a colon: "a:b" matches whole, while NamePart
    // cuts it to "a".
    return SameText(NamePart(p), name) || SameText(p, name);
  });
}

std::string TCommandLine::SwitchValue(std::string_view name, std::string_view def) const {
  if (!HasSwitch(name)) return std::string(def);
  for (const std::string& p : FParams) {
    const size_t colon = p.find(':');
    // Later colons stay in the value: "a:b:c" asked for "a" gives "b:c".
    if (SameText(NamePart(p), name)) return colon == std::string::npos ? "" : p.substr(colon + 1);
  }
  return {};  // only a whole parameter equals the name: a bare switch
}

void TCommandLine::RemoveSwitch(std::string_view name) {
  // Values count here, so removing "log" leaves "log:1"; of duplicates only the first goes.
  const auto it = std::find_if(FParams.begin(), FParams.end(),
                               [&](const std::string& p) { return SameText(p, name); });
  if (it != FParams.end()) FParams.erase(it);
}

std::string TCommandLine::SwitchLine() const { return JoinSwitchLine(FParams); }

std::string JoinSwitchLine(const std::vector<std::string>& params) {
  return platform::JoinArgumentLine(params);
}

TCommandLine& CommandLine() {
  static TCommandLine commandLine;
  return commandLine;
}

}  // namespace olm
