/*
 * Turns COM result codes into message texts and exceptions: a fixed English phrase where the code
 * is a known one, followed by the code in hexadecimal.
 */
#include "updater/server/corba/com_error.h"

#include <cstdio>

namespace olm {

namespace {

const char* KnownText(platform::THResult code) {
  using namespace platform;
  switch (code) {
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_NOTIMPL: return "Not implemented";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation";
    case E_INVALIDARG: return "One or more arguments are invalid";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    // A code outside the list still shows its number, as in "Error (0x80070005)".
    default: return "Error";
  }
}

}  // namespace

std::string ComResultText(platform::THResult code) {
  char hex[16];
  // The cast to unsigned makes a negative code print as its eight hexadecimal digits; with "0x"
  // and the terminator that takes 11 of the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return std::string(KnownText(code)) + " (" + hex + ")";
}

EOleSysError EOleSysError::FromCode(platform::THResult code) {
  return EOleSysError(code, ComResultText(code));
}

}  // namespace olm
