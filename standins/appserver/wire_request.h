#pragma once
// One server call as it arrives over HTTP, and its decoding: a form body
// ("method", "sessionid" and the operation's own fields) or a raw body with the
// headers "method" and "sessionid" and a task that may be "gzipv2"-framed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olm::appserver {

using TFieldList = std::vector<std::pair<std::string, std::string>>;

// What the HTTP layer hands over; nothing here depends on the HTTP library.
struct THttpCall {
  std::string Path;
  std::map<std::string, std::string> Query;  // decoded query parameters
  TFieldList Headers;                        // names as received
  std::string Body;
  std::string LocalAddress;  // where the call arrived, for absolute redirects
  int LocalPort = 0;
  std::string RemoteAddress;
  int RemotePort = 0;

  // First header of that name (ASCII case ignored).
  std::optional<std::string> Header(std::string_view name) const;
};

enum class EShape { Form, Raw };

struct TWireRequest {
  EShape Shape = EShape::Form;
  TFieldList Fields;      // form fields in their order (raw: empty)
  std::string Method;     // the operation name
  int64_t SessionId = 0;  // 0 when absent
  std::string SessionIdText;
  std::string Task;       // raw: the decoded body; form: the "task" field
  bool Compressed = false;  // the raw body was "gzipv2"-framed
  std::string Error;        // why the call cannot be understood; empty when fine

  const std::string* Field(std::string_view name) const;
};

// Never raises: a call that cannot be decoded carries its reason in Error.
TWireRequest DecodeWireRequest(const THttpCall& call);

// application/x-www-form-urlencoded: "&"-separated name=value pairs, "%XX" escapes
// and "+" for a blank. Nothing when an escape is malformed.
std::optional<TFieldList> DecodeForm(std::string_view body);
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace olm::appserver
