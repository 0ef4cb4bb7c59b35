/*
 * Turns GUIDs into braced text and back; parsing relies on TryParse and turns its empty result
 * into an exception.
 */
#include "platform/com.h"

#include <cstdio>

#include "platform/exception.h"

namespace olm::platform {

TGUID TGUID::Parse(std::string_view text) {
  if (const auto guid = TryParse(text)) return *guid;
  throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
}

std::string TGUID::ToString() const {
  // The braced form's 38 characters plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Data1, Data2, Data3,
                Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return text;
}

}  // namespace olm::platform
