#pragma once
// What `updater --help` and `updater --version` tell (common/standard_options.h).
// The updater takes no "--" options of its own: its switches are Windows-style, and
// those it does not know pass on to the client program it restarts.

#include "common/standard_options.h"

namespace olm {

const TStandardOptions& UpdaterStandardOptions();

}  // namespace olm
