/*
 * Performs each request on a libcurl handle of its own, which is freed with its connection when
 * DoRequest returns or throws, so calls share no handle and need no lock here. DoRequest sets the
 * options, proxy and headers, lets a collector gather the answer in memory and moves it into a
 * TfxHttpResponse. An HTTP error status is returned like any other answer.
 */
#include "updater/server/http/http_lib_winhttp.h"

#include "updater/server/http/http_curl.h"

namespace olm {

using namespace http_curl;

namespace {

void SetWinHttpProxy(CURL* handle, const TfxHttpRequestParams& params) {
  // A named proxy, bypassed for no host; none also keeps libcurl from taking one
  // from the environment.
  std::string proxy = params.ProxyServer;
  // "p" and "8080" make "p:8080"; a port in this string outranks the 80 set below. A port without
  // a server is ignored.
  if (!proxy.empty() && !params.ProxyPort.empty()) proxy += ":" + params.ProxyPort;
  SetOpt(handle, CURLOPT_PROXY, proxy.c_str());
  SetOpt(handle, CURLOPT_NOPROXY, "");
  if (proxy.empty()) return;
  SetOpt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  SetOpt(handle, CURLOPT_PROXYPORT, 80L);  // for a proxy named without a port
  if (params.ProxyAutoAuth) {
    // Always log on as the current user (Kerberos/SPNEGO).
    SetOpt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    // An empty user name and password make libcurl take the identity from the current Kerberos
    // login.
    SetOpt(handle, CURLOPT_PROXYUSERPWD, ":");
  } else {
    // Explicit credentials, in whatever scheme the proxy asks for.
    SetOpt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    SetOpt(handle, CURLOPT_PROXYUSERNAME, params.ProxyUserName.c_str());
    SetOpt(handle, CURLOPT_PROXYPASSWORD, params.ProxyPassword.c_str());
  }
}

THeaderList RequestHeaders(const TfxHttpRequestParams& params) {
  THeaderList headers;
  // No decoding is switched on in libcurl, so a compressed body would reach the caller still
  // compressed.
  AppendHeader(headers, "Accept-Encoding: identity");
  AppendHeader(headers, "Accept:");  // none, unlike libcurl's default "*/*"
  AppendHeader(headers, "Expect:");  // the body goes at once, without "100-continue"
  // The bare name stops libcurl from adding its own form content type to a POST.
  AppendHeader(headers, params.ContentType.empty() ? "Content-Type:"
                                                   : "Content-Type: " + params.ContentType);
  if (!params.Cookies.empty()) AppendHeader(headers, "Cookie: " + params.Cookies);
  AppendCustomHeaders(headers, params.CustomHeaders);
  return headers;
}

}  // namespace

TfxHttpLibWinHttp::TfxHttpLibWinHttp() { GlobalInit(); }

IfxHttpResponsePtr TfxHttpLibWinHttp::DoRequest(const TfxHttpRequestParams& params) {
  CheckSessionEnd();
  TEasyHandle http = NewEasyHandle();
  CURL* handle = http.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  SetOpt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  // Keeps libcurl from using signals for time-outs, which do not suit a process with several
  // threads.
  SetOpt(handle, CURLOPT_NOSIGNAL, 1L);
  SetOpt(handle, CURLOPT_URL, params.URL.c_str());
  SetOpt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOpt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  SetTimeouts(handle, params);
  StopOnSessionEnd(handle);
  SetWinHttpProxy(handle, params);
  THeaderList headers = RequestHeaders(params);
  SetOpt(handle, CURLOPT_HTTPHEADER, headers.get());
  SetMethodAndBody(handle, params.Method, params.URLData);

  TResponseCollector collector;
  collector.Attach(handle);
  const CURLcode result = curl_easy_perform(handle);
  // Code 7, for example, ends the message with "Error code: 7" after a carriage return.
  if (result != CURLE_OK)
    RaiseTransferError(result, errorBuffer, "\rError code: " + std::to_string(result));
  TfxHttpHeaders responseHeaders(std::move(collector.HeaderLines()));
  // Read first, because the next statement moves responseHeaders away.
  std::string cookies = responseHeaders.Value("Set-Cookie").value_or("");
  return std::make_shared<TfxHttpResponse>(collector.StatusCode(), collector.StatusText(),
                                           std::move(responseHeaders), std::move(cookies),
                                           std::move(collector.Body()), collector.BodyIsAscii());
}

bool TfxHttpLibWinHttp::SameError(const std::exception& e, int errCode) {
  if (errCode != kHttpErrNoConnection) return false;
  // The cast gives null for an exception of another type, which is then answered false.
  const auto* transport = dynamic_cast<const EHttpTransportError*>(&e);
  return transport && transport->LibCode() == CURLE_COULDNT_CONNECT;
}

}  // namespace olm
