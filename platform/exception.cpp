/*
 * Composes the exceptions for failed system calls, with FromCode building every message.
 */
#include "platform/exception.h"

#include <cerrno>
#include <cstring>

namespace olm {

EOSError EOSError::FromCode(int code, std::string_view suffix) {
  std::string text = "System Error.  Code: " + std::to_string(code) + ".\r\n";
  text += std::strerror(code);
  text += suffix;
  return EOSError(code, std::move(text));
}

// Call before anything else can overwrite errno.
EOSError EOSError::Last(std::string_view suffix) { return FromCode(errno, suffix); }

}  // namespace olm
