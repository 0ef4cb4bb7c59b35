#pragma once
// Message boxes answered at once without showing anything, for fuzz targets that
// reach code which tells the user about what it read.
#include "common/message_box.h"

namespace olm::fuzz {

inline void InstallQuietMessageBoxes() {
  static const bool installed = [] {
    SetAppMessageBoxHandler([](const std::string&, const std::string&, uint32_t) { return mb::IDOK; });
    return true;
  }();
  (void)installed;
}

}  // namespace olm::fuzz
