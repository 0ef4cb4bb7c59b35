#pragma once
// The options every program of this system answers alike, before it does anything
// else (no folder made, no lock taken, no window, no log line):
//   --help      the program's usage text on standard output, exit status 0
//   --version   "<program> <version>" on standard output, exit status 0
//   --other     any "--" option the program does not take: one line on standard
//               error, exit status 2
// Other arguments (Windows-style "/SWITCH", "-x", operands) are left to the program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

struct TStandardOptions {
  std::string_view Program;  // the name shown, e.g. "updater"
  std::string_view Usage;    // the help text, ending with a line feed
  // The program's own "--" options; "--name=value" matches "--name".
  std::vector<std::string_view> Known;
  // Only the first argument is examined (programs whose later arguments are data,
  // such as the registry tool's values); otherwise every argument.
  bool FirstArgumentOnly = false;
};

// The exit status when the program must end now (after printing what the option
// asks for), nothing when it goes on.
std::optional<int> HandleStandardOptions(int argc, char** argv, const TStandardOptions& options);

// The running program's file version from its embedded version resource, or the
// project version when it carries none ("2.5.0.1").
std::string ProgramVersion();

}  // namespace olm
