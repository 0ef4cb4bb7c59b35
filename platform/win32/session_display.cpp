#include "platform/session_display.h"

#include <io.h>

#include <cstdlib>
#include <cstring>

namespace olm::platform {

// A Windows session always has its desktop; only OLM_UI=headless asks for the
// non-interactive behaviour.
bool IsHeadlessSession() {
  const char* mode = std::getenv("OLM_UI");
  return mode != nullptr && std::strcmp(mode, "headless") == 0;
}

bool IsTerminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace olm::platform
