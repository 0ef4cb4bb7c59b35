/*
 * Runs GET and POST operations over a back end that does the transport, and follows redirects on
 * top of it. Each operation builds its parameters with NewParams and ends in Execute, which adds
 * the settings, sends, and sends again for a new address; the text and file variants read the body
 * only after a 200. The settings are shared between threads under FLock, but no lock is held while
 * a request is sent, so several threads can have requests running at once.
 */
#include "updater/server/http/http_request.h"

#include <curl/curl.h>

#include <algorithm>

#include "common/streams.h"
#include "common/strings.h"
#include "platform/registry.h"
#include "updater/server/http/http_lib_indy.h"
#include "updater/server/http/http_lib_winhttp.h"

namespace olm {

namespace {

constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Other 3xx codes, such as 303 or 307, count as final answers and make the operation return false.
bool IsRedirect(int status) { return status == 301 || status == 302; }

// The redirect target: `location` as it stands when absolute, else resolved
// against the URL that answered with it.
std::string RedirectTarget(const std::string& url, const std::string& location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* resolved = nullptr;
  // The base must be set first: libcurl resolves a relative URL against the one the handle already
  // holds. With a base path of "/dir/a", a location of "b" becomes "/dir/b".
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
    return location;  // the back end reports what is wrong with it
  std::string result = resolved;
  // The string from curl_url_get belongs to the caller, so it is copied and then released with
  // libcurl's own function.
  curl_free(resolved);
  return result;
}

TfxHttpRequestParams NewParams(const char* method, const std::string& url, std::string_view body,
                               const char* contentType, const std::string& cookies) {
  TfxHttpRequestParams params;
  params.Method = method;
  params.URL = url;
  params.URLData = body;
  params.ContentType = contentType;
  params.Cookies = cookies;
  return params;
}

}  // namespace

TfxHttpRequest::TfxHttpRequest(IfxHttpLibPtr lib) : FLib(std::move(lib)) {}

// Each accessor locks for itself. A request that starts between SetProxyServer and SetProxyPort
// takes the new host with the old port, which is why both belong in the set-up phase.
std::string TfxHttpRequest::ProxyServer() const { return Read(FProxyServer); }
void TfxHttpRequest::SetProxyServer(std::string value) { Write(FProxyServer, std::move(value)); }
std::string TfxHttpRequest::ProxyPort() const { return Read(FProxyPort); }
void TfxHttpRequest::SetProxyPort(std::string value) { Write(FProxyPort, std::move(value)); }
bool TfxHttpRequest::ProxyAutoAuth() const { return Read(FProxyAutoAuth); }
void TfxHttpRequest::SetProxyAutoAuth(bool value) { Write(FProxyAutoAuth, value); }
std::string TfxHttpRequest::ProxyUserName() const { return Read(FProxyUserName); }
void TfxHttpRequest::SetProxyUserName(std::string value) { Write(FProxyUserName, std::move(value)); }
std::string TfxHttpRequest::ProxyPassword() const { return Read(FProxyPassword); }
void TfxHttpRequest::SetProxyPassword(std::string value) { Write(FProxyPassword, std::move(value)); }
std::string TfxHttpRequest::ContentType() const { return Read(FContentType); }
void TfxHttpRequest::SetContentType(std::string value) { Write(FContentType, std::move(value)); }
TfxHeaderLines TfxHttpRequest::CustomHeaders() const { return Read(FCustomHeaders); }
void TfxHttpRequest::SetCustomHeaders(TfxHeaderLines lines) { Write(FCustomHeaders, std::move(lines)); }
int TfxHttpRequest::ConnectTimeout() const { return Read(FConnectTimeout); }
void TfxHttpRequest::SetConnectTimeout(int seconds) { Write(FConnectTimeout, std::max(seconds, 0)); }
int TfxHttpRequest::StallTimeout() const { return Read(FStallTimeout); }
void TfxHttpRequest::SetStallTimeout(int seconds) { Write(FStallTimeout, std::max(seconds, 0)); }

bool TfxHttpRequest::Execute(TfxHttpRequestParams& params, const TfxHeaderLines* callHeaders,
                             IfxHttpResponsePtr& response) {
  TfxHeaderLines ownHeaders;
  {
    // One lock covers the whole snapshot and ends before the first request, so a slow server does
    // not block the setters. All requests of a redirect chain use this same snapshot.
    std::lock_guard lock(FLock);
    params.ProxyServer = FProxyServer;
    params.ProxyPort = FProxyPort;
    params.ProxyAutoAuth = FProxyAutoAuth;
    params.ProxyUserName = FProxyUserName;
    params.ProxyPassword = FProxyPassword;
    params.ConnectTimeout = FConnectTimeout;
    params.StallTimeout = FStallTimeout;
    if (!FContentType.empty()) params.ContentType = FContentType;
    if (!callHeaders) ownHeaders = FCustomHeaders;
  }
  // A list given by the caller wins even when it is empty. Otherwise this points to a local copy
  // that dies with the call, so `params` must not be sent again after Execute returns.
  params.CustomHeaders = callHeaders ? callHeaders : &ownHeaders;

  // Only the URL changes between rounds, so a redirected POST is sent again as a POST with its
  // body. The fifth answer ends the loop even if it is a redirect; it stays in `response` and the
  // result is false.
  for (int sent = 1;; ++sent) {
    response = FLib->DoRequest(params);
    if (!IsRedirect(response->StatusCode()) || sent == kMaxHttpRedirectRequests) break;
    const std::optional<std::string> location = response->Headers().Value("Location");
    if (!location) break;  // nowhere to go: the redirect answer is final
    // Resolved against the URL just asked, not the first one, so a chain of relative targets works
    // step by step.
    params.URL = RedirectTarget(params.URL, Trim(*location));
  }
  return response->StatusCode() == 200;
}

bool TfxHttpRequest::Get(const std::string& url, const std::string& cookies,
                         IfxHttpResponsePtr& response) {
  TfxHttpRequestParams params = NewParams("GET", url, {}, "", cookies);
  return Execute(params, nullptr, response);
}

bool TfxHttpRequest::GetString(const std::string& url, const std::string& cookies,
                               std::string& text) {
  IfxHttpResponsePtr response;
  // On any other status `text` keeps what it held.
  if (!Get(url, cookies, response)) return false;
  text = StreamToString(response->Document());
  return true;
}

bool TfxHttpRequest::GetString(const std::string& url, std::string& text) {
  return GetString(url, std::string(), text);
}

bool TfxHttpRequest::GetToFile(const std::string& url, const std::filesystem::path& fileName) {
  IfxHttpResponsePtr response;
  // Tested before the file is touched, so an answer such as 404 leaves an existing file as it was.
  if (!Get(url, std::string(), response)) return false;
  SaveStreamToFile(response->Document(), fileName);
  return true;
}

bool TfxHttpRequest::PostData(const std::string& url, std::string_view data,
                              IfxHttpResponsePtr& response, const std::string& cookies,
                              const TfxHeaderLines* customHeaders) {
  TfxHttpRequestParams params = NewParams("POST", url, data, kContentTypeOctetStream, cookies);
  return Execute(params, customHeaders, response);
}

bool TfxHttpRequest::PostForm(const std::string& url, std::string_view formText,
                              IfxHttpResponsePtr& response, const std::string& cookies) {
  TfxHttpRequestParams params = NewParams("POST", url, formText, kContentTypeForm, cookies);
  return Execute(params, nullptr, response);
}

bool TfxHttpRequest::PostForm(const std::string& url, std::string_view formText,
                              std::string& cookies, std::string& text) {
  IfxHttpResponsePtr response;
  // `cookies` is output only and is not sent; like `text`, it stays unchanged unless the status is
  // 200.
  if (!PostForm(url, formText, response, std::string())) return false;
  cookies = response->Cookies();
  text = StreamToString(response->Document());
  return true;
}

bool TfxHttpRequest::PostForm(const std::string& url, std::string_view formText,
                              std::string& text) {
  std::string cookies;
  return PostForm(url, formText, cookies, text);
}

bool TfxHttpRequest::SameError(const std::exception& e, int errCode) {
  return FLib->SameError(e, errCode);
}

bool TfxHttpRequest::UseSystemProxy() {
  std::string value;
  try {
    platform::TRegistry registry(platform::KEY_READ);
    if (!registry.OpenKey(kInternetSettingsKey, false)) return false;
    value = registry.ReadString("ProxyServer");
  } catch (const std::exception&) {
    return false;  // no proxy setting to be had
  }
  // "proxy:8080" gives host "proxy" and port "8080". Without a colon the whole value is the host
  // and the port is cleared; ":8080" has no host and changes nothing. Both fields are written
  // under one lock, so a request sees a matching pair.
  const std::size_t colon = value.find(':');
  std::string host = value.substr(0, colon);
  if (host.empty()) return false;
  std::lock_guard lock(FLock);
  FProxyServer = std::move(host);
  FProxyPort = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  return true;
}

IfxHttpLibPtr NewHttpLib(std::string_view httpLib) {
  if (SameText(httpLib, "WINHTTP")) return std::make_shared<TfxHttpLibWinHttp>();
  return std::make_shared<TfxHttpLibIndy>();
}

}  // namespace olm
