#pragma once
// The updater's command line: parameters 1..n in their order (the program path
// excluded). A parameter splits at its first colon into a name and a value part;
// names compare without regard to case. Used from the main thread only.

#include <string>
#include <string_view>
#include <vector>

namespace olm {

class TCommandLine {
 public:
  TCommandLine() = default;
  explicit TCommandLine(std::vector<std::string> params) : FParams(std::move(params)) {}
  static TCommandLine FromArgs(int argc, const char* const* argv);

  // True when some parameter's name part, or some whole parameter, equals `name`.
  bool HasSwitch(std::string_view name) const;
  // The value part of the first parameter named `name` (empty for a bare switch),
  // or `def` when the switch is absent.
  std::string SwitchValue(std::string_view name, std::string_view def) const;
  // Removes the parameter whose whole text equals `name` (ignoring case).
  void RemoveSwitch(std::string_view name);
  // The parameters joined by single spaces, quoted where needed.
  std::string SwitchLine() const;

  const std::vector<std::string>& Params() const { return FParams; }

 private:
  std::vector<std::string> FParams;
};

// Joins parameters as SwitchLine does: a parameter that is empty or contains a
// space, a control character or a double quote is enclosed in double quotes, with
// inner double quotes doubled.
std::string JoinSwitchLine(const std::vector<std::string>& params);

// The process-wide command line, built at start-up and freed at exit.
TCommandLine& CommandLine();

}  // namespace olm
