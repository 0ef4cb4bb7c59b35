#pragma once
// Failure codes of COM-like calls as exceptions.

#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/exception.h"

namespace olm {

// A call that returned a failure code. The message is the callee's own text when
// it gave one, else the system text of the code with the code in hexadecimal.
class EOleSysError : public Exception {
 public:
  EOleSysError(platform::THResult code, std::string message)
      : Exception(std::move(message)), FErrorCode(code) {}
  // The message for `code` without a text of the callee.
  static EOleSysError FromCode(platform::THResult code);

  platform::THResult ErrorCode() const noexcept { return FErrorCode; }
  std::string ClassName() const override { return "EOleSysError"; }

 private:
  platform::THResult FErrorCode;
};

// "Unspecified error (0x80004005)" and the like.
std::string ComResultText(platform::THResult code);

// Raises EOleSysError::FromCode for a failure code.
inline void OleCheck(platform::THResult code) {
  if (platform::Failed(code)) throw EOleSysError::FromCode(code);
}

}  // namespace olm
