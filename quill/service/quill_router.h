#pragma once
// Routing of the service's requests: every path reaches one dispatch on the query
// parameter "act"; every answer has status 200, the JSON content type and the
// cache and cross-origin headers; failures become the JSON error answer. Free of
// any HTTP library, so the listener only translates its requests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quill/service/access_policy.h"
#include "quill/service/quill_callback.h"

namespace olm {

using THeaderList = std::vector<std::pair<std::string, std::string>>;

struct TQuillRequest {
  std::string Method;  // "GET", "POST", "OPTIONS", ...
  std::string Path;
  THeaderList Params;   // query parameters, then the fields of a form body
  THeaderList Headers;  // as received
  std::string Body;     // empty when there is none or it was consumed as form fields
  int LocalPort = 0;    // the listener's port

  // The first header named `name` (case ignored); empty when absent.
  std::string Header(std::string_view name) const;
  // The first parameter named `name` (case ignored); empty when absent.
  std::string Param(std::string_view name) const;
};

struct TQuillResponse {
  int Status = 200;
  std::string ContentType;
  THeaderList Headers;
  std::string Body;
};

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

class TQuillRouter {
 public:
  // `callBack` and `pinPrompt` (none without a display) outlive the router. Handle
  // runs on any request thread.
  TQuillRouter(IQuillCallBack& callBack, TAccessPolicy policy, IPinPrompt* pinPrompt = nullptr);

  TQuillResponse Handle(const TQuillRequest& request) const;
  // The answer to a request that the HTTP layer refuses by itself (bad framing, too
  // large, too slow): the headers of every answer, the cross-origin ones decided by
  // the Origin header when the head got that far, and the JSON error answer with
  // `message`, with status 200 like every other answer (pages read the error from
  // the body). Any thread.
  TQuillResponse RefusalAnswer(const TQuillRequest& request, const std::string& message) const;

 private:
  void SetCorsHeaders(const TQuillRequest& request, TQuillResponse& response) const;
  void HttpSrvCommandGet(const TQuillRequest& request, TQuillResponse& response) const;
  void HttpSrvCommandOther(const TQuillRequest& request, TQuillResponse& response) const;
  static void HttpSrvCommandError(TQuillResponse& response, std::exception_ptr error);

  IQuillCallBack& FCallBack;
  TAccessPolicy FPolicy;
  IPinPrompt* FPinPrompt;
};

}  // namespace olm
