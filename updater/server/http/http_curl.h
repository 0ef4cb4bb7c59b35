#pragma once
// libcurl pieces that both HTTP back ends share: process-wide initialisation, owned
// handles and header lists, the in-memory response, and transport errors. Only the
// back ends include this file.

#include <curl/curl.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "updater/server/http/http_lib.h"

namespace olm::http_curl {

// Initialises libcurl once per process, before the first handle. Thread-safe.
void GlobalInit();

struct TEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using TEasyHandle = std::unique_ptr<CURL, TEasyDeleter>;

struct TSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using THeaderList = std::unique_ptr<curl_slist, TSlistDeleter>;

// A new easy handle; raises EHttpTransportError when libcurl cannot make one.
TEasyHandle NewEasyHandle();

// Raises EHttpTransportError when an option could not be set (out of memory).
void Check(CURLcode code);

template <typename T>
void SetOpt(CURL* handle, CURLoption option, T value) {
  Check(curl_easy_setopt(handle, option, value));
}

// Appends one raw header line ("Name: value", or "Name:" to suppress a header that
// libcurl would add by itself).
void AppendHeader(THeaderList& list, const std::string& line);
// Appends a "name=value" line of a custom header list as "name: value".
void AppendNameValueHeader(THeaderList& list, std::string_view nameValue);
// Appends every line of `lines` (none when null) with AppendNameValueHeader.
void AppendCustomHeaders(THeaderList& list, const TfxHeaderLines* lines);

// Sets the method and body of a transfer. A body is sent whenever it is not empty;
// "GET" and "POST" compare without regard to case; another method goes as it stands.
void SetMethodAndBody(CURL* handle, const std::string& method, std::string_view body);

// Sets the connection and stall time-outs of `params` (a stall is less than one byte
// a second for StallTimeout seconds; a trickle slower than that counts as a stall).
// The whole transfer has no limit.
void SetTimeouts(CURL* handle, const TfxHttpRequestParams& params);

// Makes the transfer end with CURLE_ABORTED_BY_CALLBACK once the user's session
// ends (a watched signal has arrived). libcurl calls the check at least once a
// second even while nothing moves.
void StopOnSessionEnd(CURL* handle);

// Raises the transport error of the session end, without a transfer, when the
// session has ended already.
void CheckSessionEnd();

// Receives the final response of one transfer: status line, header lines and body.
// Interim responses (a proxy's 407, "100 Continue") are replaced by the next one.
class TResponseCollector {
 public:
  // Points the handle's body and header callbacks at this collector, which must
  // outlive the transfer.
  void Attach(CURL* handle);
  // Points the callbacks of a handle that lives on at nothing.
  void Detach(CURL* handle);

  int StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  std::vector<std::string>& HeaderLines() { return FHeaderLines; }
  std::string& Body() { return FBody; }
  // No byte of the body is above 127: checked piece by piece as it arrives.
  bool BodyIsAscii() const { return FBodyAscii; }

 private:
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  void AddHeaderLine(std::string_view line);
  // Saves the copies of a growing body when the answer announces its length.
  void ReserveForContentLength(std::string_view line);

  int FStatusCode = 0;
  std::string FStatusText;
  std::vector<std::string> FHeaderLines;
  std::string FBody;
  bool FBodyAscii = true;
};

// The response of both back ends, held in memory. Used by one thread at a time.
class TfxHttpResponse : public IfxHttpResponse {
 public:
  TfxHttpResponse(int statusCode, std::string statusText, TfxHttpHeaders headers,
                  std::string cookies, std::string body, bool bodyAscii);

  std::istream& Document() override { return FDocument; }
  const TfxHttpHeaders& Headers() override { return FHeaders; }
  std::string Cookies() override { return FCookies; }
  int StatusCode() override { return FStatusCode; }
  std::string StatusText() override { return FStatusText; }
  bool DocumentIsAscii() override { return FDocumentAscii; }

 private:
  int FStatusCode;
  std::string FStatusText;
  TfxHttpHeaders FHeaders;
  std::string FCookies;
  std::istringstream FDocument;
  bool FDocumentAscii;
};

// Raises EHttpTransportError for a failed transfer: the library's text of the
// failure (the handle's error buffer when it has one), followed by `suffix`.
[[noreturn]] void RaiseTransferError(CURLcode code, const char* errorBuffer,
                                     std::string_view suffix = {});

}  // namespace olm::http_curl
