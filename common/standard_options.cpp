/*
 * Scans the command line for "--" options and turns the outcome into an exit status or leave to go
 * on. Help and version are only noted during the scan and answered after it, so an unknown option
 * among the examined arguments wins over both.
 */
#include "common/standard_options.h"

#include <algorithm>
#include <iostream>

#include "common/file_version_info.h"

namespace olm {

namespace {

bool IsKnown(std::string_view arg, const std::vector<std::string_view>& known) {
  const std::string_view name = arg.substr(0, arg.find('='));
  return std::find(known.begin(), known.end(), name) != known.end();
}

}  // namespace

std::string ProgramVersion() {
  TFileVersionInfo info;
  info.Init({});
  const std::string version = info.GetVerStr(true);
  return version.empty() ? std::string(OLM_PROJECT_VERSION) : version;
}

std::optional<int> HandleStandardOptions(int argc, char** argv, const TStandardOptions& options) {
  bool help = false;
  bool version = false;
  // With FirstArgumentOnly and argc 5, last is 2 and only argv[1] is examined; with argc 1 the
  // loop does not run.
  const int last = options.FirstArgumentOnly ? std::min(argc, 2) : argc;
  for (int i = 1; i < last; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with("--") || arg == "--") continue;
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (!IsKnown(arg, options.Known)) {
      std::cerr << options.Program << ": unknown option '" << arg << "' (see " << options.Program
                << " --help)\n";
      return 2;
    }
  }
  if (help) {
    std::cout << options.Usage << std::flush;
    return 0;
  }
  if (version) {
    std::cout << options.Program << ' ' << ProgramVersion() << std::endl;
    return 0;
  }
  return std::nullopt;
}

}  // namespace olm
