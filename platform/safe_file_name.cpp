/*
 * Makes any text usable as a single file name by percent-escaping bytes outside a small ASCII set,
 * and names a mutex's lock file that way.
 */
#include "platform/folders.h"
#include "platform/named_mutex.h"

namespace olm::platform {

std::string SafeFileNamePart(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool safe = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (safe) {
      result += c;
    } else {
      // "%" is itself escaped ("a%" gives "a%25"), so different texts never share a name.
      result += '%';
      result += kHex[u >> 4];
      result += kHex[u & 15];
    }
  }
  return result;
}

std::string TNamedMutex::LockFileName(std::string_view name) {
  return SafeFileNamePart(name) + ".lock";
}

}  // namespace olm::platform
