/*
 * Turns libcurl's easy interface into calls that throw EHttpTransportError. A back end makes a
 * handle, sets method, body, time-outs and the session-end check on it, attaches a
 * TResponseCollector and runs the transfer. libcurl then calls back into the collector, which
 * starts over at each status line and so ends up with the last response. libcurl copies neither
 * the header list nor the body, so both must outlive the transfer.
 */
#include "updater/server/http/http_curl.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "common/strings.h"
#include "platform/code_page.h"
#include "platform/session_end.h"

namespace olm::http_curl {

void GlobalInit() {
  static std::once_flag once;
  // A throw from Check leaves the flag unset, so a later call tries again.
  std::call_once(once, [] {
    // Never cleaned up: handles may live until the process ends.
    Check(curl_global_init(CURL_GLOBAL_DEFAULT));
  });
}

TEasyHandle NewEasyHandle() {
  GlobalInit();
  TEasyHandle handle(curl_easy_init());
  if (!handle) throw EHttpTransportError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  return handle;
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw EHttpTransportError(code, curl_easy_strerror(code));
}

void AppendHeader(THeaderList& list, const std::string& line) {
  // On failure curl_slist_append returns null and leaves the old nodes intact, still owned by
  // `list`. An empty list passes null, which starts a new one.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) Check(CURLE_OUT_OF_MEMORY);
  list.release();  // now owned by `grown`, which starts with the same node
  list.reset(grown);
}

void AppendNameValueHeader(THeaderList& list, std::string_view nameValue) {
  // Splits at the first "=": "X-A=b=c" gives "X-A" and "b=c". Without one, the whole line is the
  // name and the value is empty.
  const std::size_t eq = nameValue.find('=');
  const std::string_view name = nameValue.substr(0, eq);
  const std::string_view value = eq == std::string_view::npos ? std::string_view{} : nameValue.substr(eq + 1);
  // libcurl reads "Name:" as "do not send Name"; "Name;" sends it with an empty value.
  if (value.empty())
    AppendHeader(list, std::string(name) + ";");
  else
    AppendHeader(list, std::string(name) + ": " + std::string(value));
}

void AppendCustomHeaders(THeaderList& list, const TfxHeaderLines* lines) {
  if (!lines) return;
  for (const std::string& line : *lines) AppendNameValueHeader(list, line);
}

void SetMethodAndBody(CURL* handle, const std::string& method, std::string_view body) {
  const bool isGet = SameText(method, "GET");
  if (isGet && body.empty()) {
    // Also takes a reused handle back from an earlier POST.
    SetOpt(handle, CURLOPT_HTTPGET, 1L);
    return;
  }
  const bool isPost = SameText(method, "POST");
  // The POST option makes libcurl send a body; for another method CURLOPT_CUSTOMREQUEST below then
  // changes only the word in the request line.
  if (isPost || !body.empty()) {
    SetOpt(handle, CURLOPT_POST, 1L);
    // The size is given because the view may contain zero bytes and need not end in one.
    SetOpt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // An empty view may have a null data(), and null would make libcurl ask its read callback for
    // the body.
    SetOpt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  }
  if (isPost) return;
  SetOpt(handle, CURLOPT_CUSTOMREQUEST, isGet ? "GET" : method.c_str());
  // Without this libcurl would wait for a body that a HEAD answer may announce but does not carry.
  if (SameText(method, "HEAD")) SetOpt(handle, CURLOPT_NOBODY, 1L);
}

namespace {

constexpr long kReceiveBufferSize = 512 * 1024;

constexpr char kSessionEndText[] = "Transfer stopped: the user's session is ending";

int OnProgress(void* /*self*/, curl_off_t /*dlTotal*/, curl_off_t /*dlNow*/,
               curl_off_t /*ulTotal*/, curl_off_t /*ulNow*/) {
  return platform::SessionEndSignalled() ? 1 : 0;  // non-zero ends the transfer
}

}  // namespace

void SetTimeouts(CURL* handle, const TfxHttpRequestParams& params) {
  SetOpt(handle, CURLOPT_TIMEOUT, 0L);
  SetOpt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::max(params.ConnectTimeout, 0)));
  const long stall = std::max(params.StallTimeout, 0);
  // With StallTimeout 60 the transfer fails after 60 seconds below 1 byte a second; 0 or a
  // negative value sets both options to 0, which turns the check off.
  SetOpt(handle, CURLOPT_LOW_SPEED_LIMIT, stall > 0 ? 1L : 0L);
  SetOpt(handle, CURLOPT_LOW_SPEED_TIME, stall);
}

void StopOnSessionEnd(CURL* handle) {
  SetOpt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetOpt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  // Progress calls are off by default, so without this OnProgress would not run.
  SetOpt(handle, CURLOPT_NOPROGRESS, 0L);
}

void CheckSessionEnd() {
  if (platform::SessionEndSignalled())
    throw EHttpTransportError(CURLE_ABORTED_BY_CALLBACK, kSessionEndText);
}

void TResponseCollector::Attach(CURL* handle) {
  // Large answers arrive in few reads and callbacks (libcurl's default is 16 KiB).
  SetOpt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  SetOpt(handle, CURLOPT_WRITEFUNCTION, &TResponseCollector::OnBody);
  SetOpt(handle, CURLOPT_WRITEDATA, static_cast<void*>(this));
  SetOpt(handle, CURLOPT_HEADERFUNCTION, &TResponseCollector::OnHeader);
  SetOpt(handle, CURLOPT_HEADERDATA, static_cast<void*>(this));
}

// Clears the data pointers but leaves the callbacks set, so the handle needs a new Attach before
// its next transfer.
void TResponseCollector::Detach(CURL* handle) {
  SetOpt(handle, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  SetOpt(handle, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
}

std::size_t TResponseCollector::OnBody(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  const std::size_t bytes = size * count;
  auto* collector = static_cast<TResponseCollector*>(self);
  // Looked at while the piece is fresh in the cache: a second pass over a large
  // body once it is whole would read it from memory again.
  collector->FBodyAscii = collector->FBodyAscii && platform::IsAscii(std::string_view(data, bytes));
  // An exception must not unwind through libcurl's C code.
  try {
    collector->FBody.append(data, bytes);
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return bytes;
}

std::size_t TResponseCollector::OnHeader(char* data, std::size_t size, std::size_t count,
                                         void* self) {
  const std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    static_cast<TResponseCollector*>(self)->AddHeaderLine(line);
  } catch (...) {
    return 0;
  }
  // Counts the stripped line end too, since a different number makes libcurl fail the transfer.
  return bytes;
}

void TResponseCollector::AddHeaderLine(std::string_view line) {
  if (line.empty()) return;  // the end of one header block
  if (!line.starts_with("HTTP/")) {
    FHeaderLines.emplace_back(line);
    ReserveForContentLength(line);
    return;
  }
  // A status line starts a new response: "HTTP/1.1 200 OK".
  FHeaderLines.clear();
  FBody.clear();
  FBodyAscii = true;
  FStatusCode = 0;
  FStatusText.clear();
  // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found": from_chars stops at the blank with
  // 404, and the text after it is "Not Found". Without a reason phrase the text stays empty;
  // without digits the code stays 0.
  std::size_t pos = line.find(' ');
  if (pos == std::string_view::npos) return;
  std::string_view rest = line.substr(pos + 1);
  std::from_chars(rest.data(), rest.data() + rest.size(), FStatusCode);
  pos = rest.find(' ');
  if (pos != std::string_view::npos) FStatusText = Trim(rest.substr(pos + 1));
}

void TResponseCollector::ReserveForContentLength(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;  // a larger body grows as it comes
  if (line.size() <= kName.size() || !SameText(line.substr(0, kName.size()), kName)) return;
  const std::string value = Trim(line.substr(kName.size()));
  std::size_t length = 0;
  // The whole value must be a number: "12, 12" stops at the comma and reserves nothing, as does a
  // number too large for size_t.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec == std::errc() && end == value.data() + value.size() && length <= kMaxReserve)
    FBody.reserve(length);
}

TfxHttpResponse::TfxHttpResponse(int statusCode, std::string statusText,
                                 TfxHttpHeaders headers, std::string cookies, std::string body,
                                 bool bodyAscii)
    : FStatusCode(statusCode),
      FStatusText(std::move(statusText)),
      FHeaders(std::move(headers)),
      FCookies(std::move(cookies)),
      FDocument(std::move(body), std::ios::in | std::ios::binary),
      FDocumentAscii(bodyAscii) {}

// The text is copied into the message before the throw, so the error buffer may live on the
// caller's stack.
void RaiseTransferError(CURLcode code, const char* errorBuffer, std::string_view suffix) {
  // The only callback that stops a transfer on purpose is the session-end check.
  std::string message = code == CURLE_ABORTED_BY_CALLBACK ? kSessionEndText
                        : errorBuffer && *errorBuffer ? errorBuffer
                                                      : curl_easy_strerror(code);
  message += suffix;
  throw EHttpTransportError(code, std::move(message));
}

}  // namespace olm::http_curl
