#pragma once
// The HTTP transport of the server session: every server call is one POST to the
// server URL, either as a form ("method", "sessionid", then the operation's own
// fields) or, for a compressed task, as a raw body with the headers "method" and
// "sessionid". Answers are read through the "gzipv2" framing (payload.h), so the
// server may compress any of them.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ini_file.h"
#include "platform/exception.h"
#include "updater/server/connection/connection_params.h"
#include "updater/server/http/http_params.h"
#include "updater/server/http/http_request.h"
#include "updater/server/connection/server_connection.h"

namespace olm {

inline constexpr char kHttpConnectionMode[] = "HTTP";
// The text before the transport's message when the server cannot be reached.
inline constexpr char kNoServerConnectionText[] = "Нет соединения с сервером приложений.";

// The keys of the connection file's HTTP section, as they stand (not yet upper-
// cased or defaulted).
struct THttpConnectionSettings {
  std::string URL;
  std::string HttpLib;
  std::string ProxyEnable;
  std::string ProxyServer;
  std::string ProxyPort;
  std::string ProxyAuthentication;
  std::string ProxyUser;
  std::string ProxyPassword;  // a secret: never logged nor shown
  std::string ConnectTimeout;  // seconds; empty or not a number: the default
  std::string StallTimeout;    // seconds without a byte; 0: no limit

  // From section HTTP of an ini object.
  static THttpConnectionSettings FromIniFile(const TIniFile& iniFile);
  // From a merged list of connection parameters.
  static THttpConnectionSettings FromParams(const TConnectionParams& params);
};

// An answer whose HTTP status is not 200; the message is the status text (or
// "HTTP <code>" when the server sent none).
class EHttpStatusError : public Exception {
 public:
  EHttpStatusError(int statusCode, std::string message)
      : Exception(std::move(message)), FStatusCode(statusCode) {}
  int StatusCode() const noexcept { return FStatusCode; }
  std::string ClassName() const override { return "EHttpStatusError"; }

 private:
  int FStatusCode;
};

// Thread-safe: the main thread and the job threads call it at once. Every call
// builds its parameters and headers for itself; the shared request object keeps
// only the proxy settings made here at construction.
class TfxHTTPConnection final : public INServerConnection {
 public:
  // From the process-wide merged connection parameters (ConnectionParams()).
  TfxHTTPConnection();
  // From section HTTP of `iniFile`.
  explicit TfxHTTPConnection(const TIniFile& iniFile);
  explicit TfxHTTPConnection(const TConnectionParams& params);
  explicit TfxHTTPConnection(const THttpConnectionSettings& settings);

  std::string GetConnectionMode() override { return kHttpConnectionMode; }
  void Connect(const std::string& userName, bool certificateLogin) override;
  void Disconnect() override;
  void SetSessionID(int64_t sessionID) override;
  void PrepareClose() override;
  std::string ProcessJob(const std::string& task, bool clientCompression) override;
  int32_t StartJob(const std::string& task) override;
  bool CancelJob(int32_t jobID) override;
  TVariant GetJobStatus(int32_t jobID) override;
  std::string FetchJob(int32_t jobID) override;
  TVariant GetMetadata(const std::string& providerName) override;

  const std::string& URL() const { return FURL; }
  int64_t SessionID() const { return FSessionID.load(); }
  // The request object, for inspection of the proxy set-up.
  const IfxHttpRequestPtr& Request() const { return FHTTP; }

 private:
  void SetUpProxy(const THttpConnectionSettings& settings);
  void SetUpTimeouts(const THttpConnectionSettings& settings);
  // A form call: method, sessionid, then `own`; returns the answer text.
  std::string FormCall(std::string_view method, const TfxHttpParams& own);
  // A raw call of a compressed-or-plain task body.
  std::string RawCall(std::string_view method, std::string body);
  // Runs `post`, checks the status, maps a lost connection to the ENError, and
  // reads the answer.
  template <typename TPost>
  std::string Call(TPost post);

  const IfxHttpRequestPtr FHTTP;
  const std::string FURL;
  std::atomic<int64_t> FSessionID{0};
};

}  // namespace olm
