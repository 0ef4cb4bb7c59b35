/*
 * Sends each server operation as one HTTP POST and returns the decoded text of the answer or a
 * value taken from it. An operation gathers its own fields, FormCall or RawCall adds the method
 * name and the session number, and Call runs the request, turns failures into exceptions and reads
 * the answer. The calls share a request object, configured only during construction, and an atomic
 * session number. That number is read anew for each call, so SetSessionID has to come before the
 * calls that belong to the session.
 */
#include "updater/server/http/http_connection.h"

#include <charconv>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/strings.h"
#include "common/xml_text.h"
#include "platform/code_page.h"
#include "updater/server/connection/payload.h"

namespace olm {

namespace {

constexpr std::string_view kSectionHttp = "HTTP";


// Status code 0 marks the case where no response object came back at all, so there is no server
// status to report.
EHttpStatusError StatusError(const IfxHttpResponsePtr& response) {
  if (!response) return EHttpStatusError(0, "HTTP: no response");
  const int code = response->StatusCode();
  std::string text = response->StatusText();
  if (text.empty()) text = "HTTP " + std::to_string(code);
  return EHttpStatusError(code, std::move(text));
}

// "Нет соединения с сервером приложений." + CR CR + the transport's message.
ENError NoConnectionError(const std::exception& cause) {
  std::string text = kNoServerConnectionText;
  text += "\r\r";
  text += cause.what();
  // The explicit form: a transport message is never read as marker text.
  return ENError(text, text, std::string(), E_ABORT_CODE);
}

// A time-out key's value: whole seconds, 0 for no limit. An empty key, or one that
// is not a whole number from 0 up, keeps the default rather than lifting the limit.
int TimeoutSeconds(const std::string& text, int defaultSeconds) {
  const std::string value = Trim(text);
  int seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The end check rejects trailing text: "30" gives 30, while "30s" stops at the "s" and keeps the
  // default. "-5" parses but fails the sign check, and a number too large for int sets ec.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 0) {
    if (!value.empty()) WriteBootLog("HTTP: time-out \"" + value + "\" is not a number of seconds");
    return defaultSeconds;
  }
  return seconds;
}

TfxHttpParams JobIdParam(int32_t jobID) {
  TfxHttpParams params;
  params.SetValue("job_id", TVariant(jobID));
  return params;
}

}  // namespace

THttpConnectionSettings THttpConnectionSettings::FromIniFile(const TIniFile& iniFile) {
  auto read = [&](std::string_view key) { return iniFile.ReadString(kSectionHttp, key, ""); };
  // The values are matched to the fields by position, so this order must follow the declaration
  // order of the struct. All are strings, so a swapped pair would still compile.
  return {read("URL"),         read("HttpLib"),
          read("ProxyEnable"), read("ProxyServer"),
          read("ProxyPort"),   read("ProxyAuthentication"),
          read("ProxyUser"),   read("ProxyPassword"),
          read("ConnectTimeout"), read("StallTimeout")};
}

THttpConnectionSettings THttpConnectionSettings::FromParams(const TConnectionParams& params) {
  auto read = [&](std::string_view key) { return params.Value(key); };
  // Positional as well: keep it in step with the struct and with FromIniFile.
  return {read("URL"),         read("HttpLib"),
          read("ProxyEnable"), read("ProxyServer"),
          read("ProxyPort"),   read("ProxyAuthentication"),
          read("ProxyUser"),   read("ProxyPassword"),
          read("ConnectTimeout"), read("StallTimeout")};
}

TfxHTTPConnection::TfxHTTPConnection() : TfxHTTPConnection(*ConnectionParams()) {}

TfxHTTPConnection::TfxHTTPConnection(const TIniFile& iniFile)
    : TfxHTTPConnection(THttpConnectionSettings::FromIniFile(iniFile)) {}

TfxHTTPConnection::TfxHTTPConnection(const TConnectionParams& params)
    : TfxHTTPConnection(THttpConnectionSettings::FromParams(params)) {}

// The other constructors all end here. The set-up finishes before the object can be handed to
// other threads, so the setters on the shared request need no lock.
TfxHTTPConnection::TfxHTTPConnection(const THttpConnectionSettings& settings)
    : FHTTP(std::make_shared<TfxHttpRequest>(NewHttpLib(settings.HttpLib))), FURL(settings.URL) {
  SetUpProxy(settings);
  SetUpTimeouts(settings);
}

void TfxHTTPConnection::SetUpTimeouts(const THttpConnectionSettings& settings) {
  FHTTP->SetConnectTimeout(TimeoutSeconds(settings.ConnectTimeout, kDefaultHttpConnectTimeout));
  FHTTP->SetStallTimeout(TimeoutSeconds(settings.StallTimeout, kDefaultHttpStallTimeout));
}

// Proxy set-up when ProxyEnable is TRUE, or when it is empty and a proxy server is
// named; a ProxyEnable of any other value switches the proxy off.
void TfxHTTPConnection::SetUpProxy(const THttpConnectionSettings& settings) {
  const std::string enable = UpperCaseAscii(settings.ProxyEnable);
  const bool setUp = enable == "TRUE" || (enable.empty() && !settings.ProxyServer.empty());
  if (!setUp) return;
  // An empty server name gets this far only when ProxyEnable is TRUE.
  if (settings.ProxyServer.empty()) {
    FHTTP->UseSystemProxy();  // no system proxy: the proxy host stays empty
  } else {
    FHTTP->SetProxyServer(settings.ProxyServer);
    FHTTP->SetProxyPort(settings.ProxyPort);
  }
  // Any other value, such as "FALSE", matches neither branch and leaves the request's
  // authentication settings untouched. The user name and password are passed on only for TRUE or
  // MANUAL.
  const std::string auth = UpperCaseAscii(settings.ProxyAuthentication);
  if (auth.empty() || auth == "AUTO") {
    FHTTP->SetProxyAutoAuth(true);
  } else if (auth == "TRUE" || auth == "MANUAL") {
    FHTTP->SetProxyAutoAuth(false);
    FHTTP->SetProxyUserName(settings.ProxyUser);
    FHTTP->SetProxyPassword(settings.ProxyPassword);
  }
}

void TfxHTTPConnection::Connect(const std::string& /*userName*/, bool /*certificateLogin*/) {
  // Nothing to do: the back end opens its connections per request.
}

// Only the session number is dropped. A call that has already built its request still carries the
// old one; later calls send 0 until SetSessionID is called again.
void TfxHTTPConnection::Disconnect() { FSessionID.store(0); }

void TfxHTTPConnection::SetSessionID(int64_t sessionID) { FSessionID.store(sessionID); }

void TfxHTTPConnection::PrepareClose() {}

template <typename TPost>
std::string TfxHTTPConnection::Call(TPost post) {
  IfxHttpResponsePtr response;
  try {
    // Thrown inside the try, so a bad status passes through the same SameError test as a transport
    // failure.
    if (!post(response)) throw StatusError(response);
  } catch (const std::exception& e) {
    // The bare rethrow keeps the original exception type, so callers can still catch
    // EHttpStatusError and read its code.
    if (!FHTTP->SameError(e, kHttpErrNoConnection)) throw;
    ENError error = NoConnectionError(e);
    LogError(error);
    throw error;
  }
  // Outside the try, so an error while decoding the answer is not reported as a lost connection. A
  // true result from post must come with a response, which is dereferenced here.
  return ReadAnswerText(response->Document(), response->DocumentIsAscii());
}

std::string TfxHTTPConnection::FormCall(std::string_view method, const TfxHttpParams& own) {
  TfxHttpParams params;
  params.SetValue("method", TVariant(std::string(method)));
  params.SetValue("sessionid", TVariant(FSessionID.load()));
  params.Add(own);
  // CancelJob(7) in session 42 encodes method=job_cancel, sessionid=42 and job_id=7. The lambda
  // may hold the form by reference because Call runs it before returning.
  const std::string form = params.EncodeFormParams();
  return Call([&](IfxHttpResponsePtr& response) {
    return FHTTP->PostForm(FURL, form, response, std::string());
  });
}

std::string TfxHTTPConnection::RawCall(std::string_view method, std::string body) {
  // Works on the by-value copy, so the caller's task text stays as it was. The payload takes up
  // the whole body, which is why the method and session travel as headers.
  CompressPayload(body);
  const TfxHeaderLines headers = {"method=" + std::string(method),
                                  "sessionid=" + std::to_string(FSessionID.load())};
  return Call([&](IfxHttpResponsePtr& response) {
    return FHTTP->PostData(FURL, body, response, std::string(), &headers);
  });
}

std::string TfxHTTPConnection::ProcessJob(const std::string& task, bool clientCompression) {
  // Both routes name the same server method; the flag changes only how the task travels.
  if (clientCompression) return RawCall("job_process", task);
  TfxHttpParams own;
  own.SetValue("task", TVariant(task));
  return FormCall("job_process", own);
}

int32_t TfxHTTPConnection::StartJob(const std::string& task) {
  TfxHttpParams own;
  own.SetValue("task", TVariant(task));
  // The number is taken from between the two markers: an answer containing job_id="15" gives 15.
  return ExtractIntVal(FormCall("job_start", own), "job_id=\"", "\"");
}

bool TfxHTTPConnection::CancelJob(int32_t jobID) {
  // ok="1" gives true and ok="0" gives false.
  return ExtractIntVal(FormCall("job_cancel", JobIdParam(jobID)), "ok=\"", "\"") > 0;
}

TVariant TfxHTTPConnection::GetJobStatus(int32_t jobID) {
  // The answer text is wrapped unparsed, leaving its interpretation to the caller.
  return TVariant(FormCall("job_get_status", JobIdParam(jobID)));
}

std::string TfxHTTPConnection::FetchJob(int32_t jobID) {
  return FormCall("job_fetch", JobIdParam(jobID));
}

TVariant TfxHTTPConnection::GetMetadata(const std::string& providerName) {
  TfxHttpParams own;
  own.SetValue("provider_name", TVariant(providerName));
  return TVariant(FormCall("get_metadata", own));
}

}  // namespace olm
