/*
 * Turns one parsed request into one JSON answer. Handle sets the common and cross-origin headers,
 * checks the Host header, then sends GET, POST and HEAD to the action table and other methods to a
 * fixed "Ok"; an exception on the way becomes the error body. The router changes none of its
 * members after construction, so request threads share it without a lock, and what belongs to one
 * request lives on that request's stack.
 */
#include "quill/service/quill_router.h"

#include <charconv>

#include "common/strings.h"
#include "platform/exception.h"
#include "quill/service/json_methods.h"

namespace olm {

namespace {

struct TAction {
  const char* Name;
  TJsonMethod Method;
  bool NeedsBody;
  bool Guarded;  // only for allowed origins
};

// In the order the dispatch compares them; names compared exactly.
constexpr TAction kActions[] = {
    {"Sign", DoSign, true, true},
    {"test", DoTest, false, false},
    {"getSystemCertificates", DoGetSystemCertificates, false, false},
    {"GenerateKeys", DoGenerateKeys, true, true},
    {"ReGenerateKeys", DoReGenerateKeys, true, true},
    {"GetVersion", DoGetVersion, false, false},
};

// The first match wins. Params holds the query before the form fields, so an act in the query
// hides one in a form body.
std::string FindIgnoringCase(const THeaderList& list, std::string_view name) {
  for (const auto& [key, value] : list)
    if (SameText(key, name)) return value;
  return {};
}

// The declared Content-Length; 0 when absent or not a number.
long long DeclaredLength(const TQuillRequest& request) {
  const std::string text = Trim(request.Header("Content-Length"));
  long long length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The whole text must be a number: "12a", an empty text and an overflowing value all give 0.
  // "-5" comes back as -5, so the caller tests for > 0.
  return ec == std::errc() && end == text.data() + text.size() ? length : 0;
}

// The host's callback as one request sees it: the consent it makes names the
// request's origin and asks through the service's PIN window.
class TRequestCallBack final : public IQuillCallBack {
 public:
  TRequestCallBack(IQuillCallBack& host, IPinPrompt* prompt, std::string origin)
      : FHost(host), FPrompt(prompt), FOrigin(std::move(origin)) {}
  PCryptoSignProc GetSignProc(const std::string& settings) override { return FHost.GetSignProc(settings); }
  TKeyConsent NewConsent(std::size_t itemCount, EKeyUse use) override {
    return TKeyConsent(FPrompt, FOrigin, itemCount, use);
  }

 private:
  IQuillCallBack& FHost;
  IPinPrompt* FPrompt;
  std::string FOrigin;
};

}  // namespace

std::string TQuillRequest::Header(std::string_view name) const { return FindIgnoringCase(Headers, name); }

std::string TQuillRequest::Param(std::string_view name) const { return FindIgnoringCase(Params, name); }

TQuillRouter::TQuillRouter(IQuillCallBack& callBack, TAccessPolicy policy, IPinPrompt* pinPrompt)
    : FCallBack(callBack), FPolicy(std::move(policy)), FPinPrompt(pinPrompt) {}

TQuillResponse TQuillRouter::Handle(const TQuillRequest& request) const {
  TQuillResponse response;
  response.ContentType = kJsonContentType;
  response.Headers.emplace_back("Cache-Control", "no-cache");
  // Set before the checks that can throw, so that a permitted page can read the error answer too.
  SetCorsHeaders(request, response);
  try {
    if (!TAccessPolicy::HostAllowed(request.Header("Host"), request.LocalPort))
      throw Exception("Запрос отклонён: заголовок Host \"" + request.Header("Host") +
                      "\" не указывает на этот компьютер");
    if (request.Method == "GET" || request.Method == "POST" || request.Method == "HEAD")
      HttpSrvCommandGet(request, response);
    else
      HttpSrvCommandOther(request, response);
  } catch (...) {
    HttpSrvCommandError(response, std::current_exception());
  }
  return response;
}

TQuillResponse TQuillRouter::RefusalAnswer(const TQuillRequest& request, const std::string& message) const {
  TQuillResponse response;
  response.ContentType = kJsonContentType;
  response.Headers.emplace_back("Cache-Control", "no-cache");
  SetCorsHeaders(request, response);
  HttpSrvCommandError(response, std::make_exception_ptr(Exception(message)));
  response.Status = 200;
  return response;
}

void TQuillRouter::SetCorsHeaders(const TQuillRequest& request, TQuillResponse& response) const {
  const std::string origin = request.Header("Origin");
  if (FPolicy.Restricted()) {
    // Sent even when the origin is refused: the answer differs by Origin, and a cache must not
    // give one origin's headers to another.
    response.Headers.emplace_back("Vary", "Origin");
    if (origin.empty() || !FPolicy.OriginAllowed(origin)) return;
  }
  response.Headers.emplace_back("Access-Control-Allow-Origin", FPolicy.AllowOriginValue(origin));
  response.Headers.emplace_back("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  response.Headers.emplace_back("Access-Control-Allow-Headers", "X-Requested-With, X-Requested-Sign, Content-Type");
  response.Headers.emplace_back("Access-Control-Max-Age", "86400");
  // A browser's preflight asks this before a public page may reach a loopback address; the header
  // is sent only when asked for.
  if (SameText(Trim(request.Header("Access-Control-Request-Private-Network")), "true"))
    response.Headers.emplace_back("Access-Control-Allow-Private-Network", "true");
}

void TQuillRouter::HttpSrvCommandGet(const TQuillRequest& request, TQuillResponse& response) const {
  const std::string act = request.Param("act");
  // Param ignores the case of the name "act", but the value must match exactly: act=sign finds
  // nothing and gets the "Ok" at the end, like a request without act.
  for (const TAction& action : kActions) {
    if (act != action.Name) continue;
    const std::string origin = request.Header("Origin");
    // Cross-origin headers only keep a page from reading the answer; a simple POST arrives without
    // a preflight, so the action itself has to be stopped here.
    if (action.Guarded && !FPolicy.OriginAllowed(origin))
      throw Exception("Запрос отклонён: источнику \"" + origin + "\" не разрешено выполнять \"" + act + "\"");
    TRequestCallBack callBack(FCallBack, FPinPrompt, origin);
    // An action that needs a body is not called without one: the answer then keeps status 200 and
    // an empty body.
    if (!action.NeedsBody) {
      response.Body = action.Method(callBack, nullptr);
    } else if (DeclaredLength(request) > 0 && !request.Body.empty()) {
      const TJsonBody body = ParseBody(request.Body);
      response.Body = action.Method(callBack, &body);
    }
    return;
  }
  response.Body = FormatResult("Ok");
}

void TQuillRouter::HttpSrvCommandOther(const TQuillRequest&, TQuillResponse& response) const {
  response.Body = FormatResult("Ok");
}

void TQuillRouter::HttpSrvCommandError(TQuillResponse& response, std::exception_ptr error) {
  response.Status = 200;
  response.Body = FormatError(error);
}

}  // namespace olm
