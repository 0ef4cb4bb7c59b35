#pragma once
// The command line of olm-appserver: a configuration file and flags that adjust it
// (flags win over the file, whatever their order).

#include <string>
#include <vector>

#include "common/standard_options.h"
#include "standins/appserver/server_config.h"

namespace olm::appserver {

struct TCliOptions {
  TServerConfig Config;
  bool Help = false;
};

// Raises EConvertError for an unknown flag, a missing or malformed value.
TCliOptions ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();
// --help, --version and the check of "--" options, for the start of main.
const TStandardOptions& StandardOptions();

}  // namespace olm::appserver
