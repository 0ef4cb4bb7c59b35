/*
 * Decides from the Host and Origin headers whether a request may be served, using an origin list
 * read from the registry. Having no list and having an empty one differ: no list admits every
 * origin, an empty one refuses all named origins.
 */
#include "quill/service/access_policy.h"

#include <algorithm>

#include "common/strings.h"
#include "platform/registry.h"

namespace olm {

TAccessPolicy::TAccessPolicy(std::optional<std::vector<std::string>> allowedOrigins)
    : FAllowed(std::move(allowedOrigins)) {}

TAccessPolicy TAccessPolicy::FromRegistry() {
  platform::TRegistry registry(platform::KEY_READ);
  if (!registry.OpenKey(kQuillRegistryKey, false) || !registry.ValueExists(kAllowedOriginsValue))
    return TAccessPolicy();
  std::vector<std::string> origins = ParseOriginList(registry.ReadString(kAllowedOriginsValue));
  // A value of separators alone, such as "; ,", parses to nothing and counts as no list rather
  // than one that refuses every origin.
  if (origins.empty()) return TAccessPolicy();
  return TAccessPolicy(std::move(origins));
}

std::vector<std::string> TAccessPolicy::ParseOriginList(std::string_view text) {
  std::vector<std::string> origins;
  std::string current;
  for (const char ch : text) {
    // The cast keeps bytes above 127 from turning negative where char is signed.
    if (ch == ';' || ch == ',' || (static_cast<unsigned char>(ch) >= 1 && static_cast<unsigned char>(ch) <= 32)) {
      if (!current.empty()) origins.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) origins.push_back(std::move(current));
  return origins;
}

bool TAccessPolicy::HostAllowed(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // With port 8080, "localhost:8080" leaves "localhost", while a bare ":8080" fails the size test.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || SameText(name, "localhost");
}

bool TAccessPolicy::OriginAllowed(std::string_view origin) const {
  if (origin.empty() || !FAllowed) return true;
  // An exact match: case and a trailing slash count.
  return std::find(FAllowed->begin(), FAllowed->end(), origin) != FAllowed->end();
}

std::string TAccessPolicy::AllowOriginValue(std::string_view origin) const {
  return FAllowed ? std::string(origin) : std::string("*");
}

}  // namespace olm
