#pragma once
// The contract between the request object (http_request.h) and its interchangeable
// back ends: the record that describes one HTTP request, the response it yields, and
// the classification of transport failures.

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace olm {

// Extra request headers as "name=value" lines; each is sent as "name: value".
using TfxHeaderLines = std::vector<std::string>;

// The abstract error class of SameError: the server was not reachable or dropped
// the connection. No other class is answered true.
inline constexpr int kHttpErrNoConnection = 901;

// Time-outs of a request in seconds; 0 means no limit of our own.
inline constexpr int kDefaultHttpConnectTimeout = 30;
inline constexpr int kDefaultHttpStallTimeout = 60;

// One request. Strings are UTF-8; the body and the header list are borrowed from
// the caller for the duration of DoRequest.
struct TfxHttpRequestParams {
  std::string Method;  // "GET" or "POST"
  std::string URL;     // absolute URL
  std::string_view URLData;  // request body (bytes)
  std::string ContentType;   // empty = no Content-Type header
  std::string Cookies;       // "name=value" items separated by ";"
  const TfxHeaderLines* CustomHeaders = nullptr;  // none when null
  std::string ProxyServer;   // proxy host; empty = no proxy
  std::string ProxyPort;     // as text
  bool ProxyAutoAuth = false;  // authenticate to the proxy as the logged-on user
  std::string ProxyUserName;   // explicit credentials, used without ProxyAutoAuth;
  std::string ProxyPassword;   // the password is a secret: never logged or shown
  // Seconds to set up the connection (0: the library's own limit only).
  int ConnectTimeout = kDefaultHttpConnectTimeout;
  // Seconds without a byte moving either way after which the transfer fails (0: no
  // limit). A transfer that keeps moving, however slowly, has no overall limit.
  int StallTimeout = kDefaultHttpStallTimeout;
};

// Response headers as received: lines "Name: value" in arrival order.
class TfxHttpHeaders {
 public:
  TfxHttpHeaders() = default;
  explicit TfxHttpHeaders(std::vector<std::string> lines) : FLines(std::move(lines)) {}

  const std::vector<std::string>& Lines() const { return FLines; }
  std::size_t Count() const { return FLines.size(); }
  // The value of the first header named `name` (compared without regard to case),
  // without the blanks after the ":"; nothing when there is no such header.
  std::optional<std::string> Value(std::string_view name) const;

 private:
  std::vector<std::string> FLines;
};

// What a back end answers for one request. Used by one thread at a time.
class IfxHttpResponse {
 public:
  virtual ~IfxHttpResponse() = default;
  // The body, owned by the response.
  virtual std::istream& Document() = 0;
  virtual const TfxHttpHeaders& Headers() = 0;
  // The cookies of the response as "name=value" items joined by "; ".
  virtual std::string Cookies() = 0;
  virtual int StatusCode() = 0;
  virtual std::string StatusText() = 0;
  // The body is known to be plain ASCII (bytes below 128 only), and so also UTF-8
  // and never a compressed frame; false when a back end does not know.
  virtual bool DocumentIsAscii() { return false; }
};
using IfxHttpResponsePtr = std::shared_ptr<IfxHttpResponse>;

// A transport failure of a back end: no connection, a dropped connection, a
// protocol violation. `LibCode` is the HTTP library's error number.
class EHttpTransportError : public Exception {
 public:
  EHttpTransportError(int libCode, std::string message)
      : Exception(std::move(message)), FLibCode(libCode) {}
  int LibCode() const noexcept { return FLibCode; }
  std::string ClassName() const override { return "EHttpTransportError"; }

 private:
  int FLibCode;
};

// A back end that performs single requests; it never follows redirects itself.
// Thread-safe: one back end serves the main thread and the job threads at once.
class IfxHttpLib {
 public:
  virtual ~IfxHttpLib() = default;
  // Sends the request and returns the response whatever its status. Transport
  // failures raise EHttpTransportError: among them a connection or a stall
  // time-out, and the end of the user's session, which interrupts a transfer in
  // progress (platform::SessionEndSignalled) and refuses any later one.
  virtual IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) = 0;
  // Whether `e` belongs to the abstract error class `errCode` (kHttpErrNoConnection).
  virtual bool SameError(const std::exception& e, int errCode) = 0;
};
using IfxHttpLibPtr = std::shared_ptr<IfxHttpLib>;

}  // namespace olm
