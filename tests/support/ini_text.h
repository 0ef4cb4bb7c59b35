#pragma once
// Settings read from a text, as a test writes them.

#include <string_view>

#include "common/ini_file.h"

namespace olm::test {

inline TIniFile IniOf(std::string_view text) {
  TIniFile ini;
  ini.LoadFromText(text);
  return ini;
}

}  // namespace olm::test
