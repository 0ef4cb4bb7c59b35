#pragma once
// Who may talk to the service: the Host header must name the loopback listener
// (so a page of a rebound DNS name cannot reach it), and, when the setting
// "AllowedOrigins" lists origins, only those get the cross-origin headers and may
// sign or make keys. Immutable after construction; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

// Registry key (HKEY_CURRENT_USER) and value of the origin list.
inline constexpr const char* kQuillRegistryKey = "\\Software\\TIV\\Quill\\";
inline constexpr const char* kAllowedOriginsValue = "AllowedOrigins";

class TAccessPolicy {
 public:
  // Without a list every origin is allowed and answered with "*".
  explicit TAccessPolicy(std::optional<std::vector<std::string>> allowedOrigins = std::nullopt);
  // The list of the registry value, read once: origins separated by ";", "," or
  // blanks (a multi-string value reads with its strings on separate lines). A
  // missing or empty value means no list.
  static TAccessPolicy FromRegistry();

  // "127.0.0.1:<port>" or "localhost:<port>" (the name without regard to case).
  static bool HostAllowed(std::string_view host, int port);
  // An empty origin (a request that is not cross-origin) is always allowed.
  bool OriginAllowed(std::string_view origin) const;
  bool Restricted() const { return FAllowed.has_value(); }
  // The value of "Access-Control-Allow-Origin" for an allowed origin.
  std::string AllowOriginValue(std::string_view origin) const;

  static std::vector<std::string> ParseOriginList(std::string_view text);

 private:
  std::optional<std::vector<std::string>> FAllowed;
};

}  // namespace olm
