#include "updater/server/http/http_lib_indy.h"

#include <charconv>

#include "common/strings.h"
#include "updater/server/http/http_curl.h"

namespace olm {

using namespace http_curl;

namespace {

// The HTTP port 80 for an empty text or one that is not a port number.
long ProxyPortNumber(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return 80;
  return port;
}

void SetIndyProxy(CURL* handle, const TfxHttpRequestParams& params) {
  // An empty proxy also keeps libcurl from taking one from the environment.
  SetOpt(handle, CURLOPT_PROXY, params.ProxyServer.c_str());
  SetOpt(handle, CURLOPT_NOPROXY, "");
  if (params.ProxyServer.empty()) return;
  SetOpt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  // A port written in ProxyServer wins over this one.
  SetOpt(handle, CURLOPT_PROXYPORT, ProxyPortNumber(params.ProxyPort));
  if (params.ProxyAutoAuth) {
    // The logged-on user's own credentials (Kerberos/SPNEGO); a proxy that wants
    // anything else answers 407, which goes back to the caller.
    SetOpt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    SetOpt(handle, CURLOPT_PROXYUSERPWD, ":");
  } else {
    SetOpt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    SetOpt(handle, CURLOPT_PROXYUSERNAME, params.ProxyUserName.c_str());
    SetOpt(handle, CURLOPT_PROXYPASSWORD, params.ProxyPassword.c_str());
  }
}

std::string HostOfUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  std::string result = host;
  curl_free(host);
  return result;
}

// Empties the cookie store, then adds the call's cookies as if the server of the
// URL had set them for every path.
void SetCookies(CURL* handle, const TfxHttpRequestParams& params) {
  SetOpt(handle, CURLOPT_COOKIELIST, "ALL");
  if (params.Cookies.empty()) return;
  const std::string host = HostOfUrl(params.URL);
  std::string_view rest = params.Cookies;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const auto [name, value] = SplitPair(rest.substr(0, semicolon), '=');
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (name.empty()) continue;
    // Netscape cookie-file line: domain, subdomains, path, secure, expiry, name, value.
    const std::string line = host + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
    SetOpt(handle, CURLOPT_COOKIELIST, line.c_str());
  }
}

// The cookie store after the request, as "name=value" items joined by "; ".
std::string StoredCookies(CURL* handle) {
  curl_slist* raw = nullptr;
  Check(curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &raw));
  THeaderList lines(raw);
  std::string result;
  for (const curl_slist* node = lines.get(); node; node = node->next) {
    std::string_view line = node->data;
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (fields.size() < 7) continue;
    AppendWithSeparator(result, std::string(fields[5]) + "=" + std::string(fields[6]), "; ");
  }
  return result;
}

void CheckMethod(const TfxHttpRequestParams& params) {
  if (SameText(params.Method, "POST")) return;
  if (SameText(params.Method, "GET")) {
    if (!params.URLData.empty()) throw Exception("not impemented");
    return;
  }
  throw Exception("HTTP (INDY): invalid request method \"" + params.Method + "\"");
}

}  // namespace

// One pooled connection: a handle whose live connection libcurl keeps between
// requests. Used by one request at a time (the pool's request state says which).
//
// The handle's options are never reset: each request sets every option that it
// depends on, and the settings that all requests share are made once. (A reset
// would also drop the cookie engine that the first transfer starts.)
class TfxHttpConnection {
 public:
  TfxHttpConnection() { Connect(); }

  // Any failure closes the connection before it propagates.
  IfxHttpResponsePtr Execute(const TfxHttpRequestParams& params) {
    try {
      if (!FHttp) Connect();
      return Perform(params);
    } catch (...) {
      Disconnect();
      throw;
    }
  }

  bool FRequestState = false;  // a request runs on it; guarded by the pool's lock

 private:
  IfxHttpResponsePtr Perform(const TfxHttpRequestParams& params);

  // A fresh handle with the settings of every request.
  void Connect() {
    FHttp = NewEasyHandle();
    CURL* handle = FHttp.get();
    SetOpt(handle, CURLOPT_ERRORBUFFER, FErrorBuffer);
    SetOpt(handle, CURLOPT_NOSIGNAL, 1L);
    SetOpt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetOpt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    SetOpt(handle, CURLOPT_COOKIEFILE, "");  // the cookie engine, without a file
    StopOnSessionEnd(handle);
  }

  // A fresh handle has no connection; the old one closes its own.
  void Disconnect() noexcept {
    try {
      Connect();
    } catch (...) {
      FHttp.reset();  // made again by the next request
    }
  }

  TEasyHandle FHttp;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};
};

IfxHttpResponsePtr TfxHttpConnection::Perform(const TfxHttpRequestParams& params) {
  CheckMethod(params);
  CURL* handle = FHttp.get();
  FErrorBuffer[0] = '\0';
  SetOpt(handle, CURLOPT_URL, params.URL.c_str());
  SetTimeouts(handle, params);
  SetIndyProxy(handle, params);

  THeaderList headers;
  AppendHeader(headers, "Accept: */*");
  AppendHeader(headers, "Expect:");  // the body goes at once, without "100-continue"
  AppendHeader(headers, params.ContentType.empty() ? "Content-Type:"
                                                   : "Content-Type: " + params.ContentType);
  AppendCustomHeaders(headers, params.CustomHeaders);
  SetOpt(handle, CURLOPT_HTTPHEADER, headers.get());
  SetCookies(handle, params);
  SetMethodAndBody(handle, params.Method, params.URLData);
  TResponseCollector collector;
  collector.Attach(handle);

  const CURLcode result = curl_easy_perform(handle);
  // Nothing of this call may be reached through the handle afterwards.
  SetOpt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  SetOpt(handle, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  collector.Detach(handle);
  if (result != CURLE_OK) RaiseTransferError(result, FErrorBuffer);

  std::string cookies = StoredCookies(handle);
  return std::make_shared<TfxHttpResponse>(
      collector.StatusCode(), collector.StatusText(),
      TfxHttpHeaders(std::move(collector.HeaderLines())), std::move(cookies),
      std::move(collector.Body()), collector.BodyIsAscii());
}

// Holds a connection of the pool for one request.
class TfxHttpLibIndy::TLease {
 public:
  explicit TLease(TfxHttpLibIndy& lib) : FLib(lib), FConnection(lib.Acquire()) {}
  ~TLease() { FLib.Release(FConnection); }
  TLease(const TLease&) = delete;
  TLease& operator=(const TLease&) = delete;
  TfxHttpConnection& Connection() { return FConnection; }

 private:
  TfxHttpLibIndy& FLib;
  TfxHttpConnection& FConnection;
};

TfxHttpLibIndy::TfxHttpLibIndy() { GlobalInit(); }

TfxHttpLibIndy::~TfxHttpLibIndy() = default;

IfxHttpResponsePtr TfxHttpLibIndy::DoRequest(const TfxHttpRequestParams& params) {
  CheckSessionEnd();
  TLease lease(*this);
  return lease.Connection().Execute(params);
}

bool TfxHttpLibIndy::SameError(const std::exception& e, int errCode) {
  if (errCode != kHttpErrNoConnection) return false;
  const auto* transport = dynamic_cast<const EHttpTransportError*>(&e);
  if (!transport) return false;
  switch (transport->LibCode()) {
    case CURLE_COULDNT_CONNECT:  // refused
    case CURLE_SEND_ERROR:       // reset or aborted while sending
    case CURLE_RECV_ERROR:       // reset or aborted while receiving
    case CURLE_GOT_NOTHING:      // closed without an answer
    case CURLE_OPERATION_TIMEDOUT:  // no connection in time, or the transfer stalled
      return true;
    default:
      return false;
  }
}

std::size_t TfxHttpLibIndy::ConnectionCount() const {
  std::lock_guard lock(FLock);
  return FConnections.size();
}

TfxHttpConnection& TfxHttpLibIndy::Acquire() {
  std::lock_guard lock(FLock);
  // The most recently added free connection is the likeliest to be still open.
  for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
    if (!(*it)->FRequestState) {
      (*it)->FRequestState = true;
      return **it;
    }
  }
  FConnections.push_back(std::make_unique<TfxHttpConnection>());
  FConnections.back()->FRequestState = true;
  return *FConnections.back();
}

void TfxHttpLibIndy::Release(TfxHttpConnection& connection) {
  std::lock_guard lock(FLock);
  connection.FRequestState = false;
}

}  // namespace olm
