#pragma once
// The request object of the server connection: proxy settings, a content type and
// custom headers over an interchangeable back end (http_lib.h). It offers GET and
// POST operations and follows 301/302 redirects itself.
//
// Every operation returns true exactly when the final status is 200; any other
// status is not an error here (the response still goes to the caller). Transport
// failures propagate as the back end raises them; SameError classifies them.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "updater/server/http/http_lib.h"

namespace olm {

// At most this many requests per operation: the first and four redirects.
inline constexpr int kMaxHttpRedirectRequests = 5;

inline constexpr char kContentTypeOctetStream[] = "application/octet-stream";
inline constexpr char kContentTypeForm[] = "application/x-www-form-urlencoded;charset=utf-8";

// Thread-safe: one request object is shared by the main thread and the job
// threads. The settings are meant to be written while the connection is set up;
// each request takes a snapshot of them, so a change never tears a running request.
// Per-call headers travel with the call (PostData) and leave no state behind.
class IfxHttpRequest {
 public:
  virtual ~IfxHttpRequest() = default;

  virtual std::string ProxyServer() const = 0;
  virtual void SetProxyServer(std::string value) = 0;
  virtual std::string ProxyPort() const = 0;
  virtual void SetProxyPort(std::string value) = 0;
  virtual bool ProxyAutoAuth() const = 0;
  virtual void SetProxyAutoAuth(bool value) = 0;
  virtual std::string ProxyUserName() const = 0;
  virtual void SetProxyUserName(std::string value) = 0;
  // A secret: never logged nor put in a message.
  virtual std::string ProxyPassword() const = 0;
  virtual void SetProxyPassword(std::string value) = 0;
  // Replaces the content type of every request when not empty.
  virtual std::string ContentType() const = 0;
  virtual void SetContentType(std::string value) = 0;
  // "name=value" lines sent with every request that has no header list of its own.
  virtual TfxHeaderLines CustomHeaders() const = 0;
  virtual void SetCustomHeaders(TfxHeaderLines lines) = 0;
  // Seconds to set up a connection, and seconds without a byte after which a
  // transfer fails (TfxHttpRequestParams); 0 means no limit, a negative value 0.
  virtual int ConnectTimeout() const = 0;
  virtual void SetConnectTimeout(int seconds) = 0;
  virtual int StallTimeout() const = 0;
  virtual void SetStallTimeout(int seconds) = 0;

  // GET; `response` is the final response.
  virtual bool Get(const std::string& url, const std::string& cookies,
                   IfxHttpResponsePtr& response) = 0;
  // GET; on success `text` is the body (StreamToString).
  virtual bool GetString(const std::string& url, const std::string& cookies,
                         std::string& text) = 0;
  virtual bool GetString(const std::string& url, std::string& text) = 0;
  // GET; on success the body is written to the file.
  virtual bool GetToFile(const std::string& url, const std::filesystem::path& fileName) = 0;
  // POST of raw bytes as "application/octet-stream". `customHeaders` (borrowed for
  // the call) replaces the object's own header list for this call only.
  virtual bool PostData(const std::string& url, std::string_view data,
                        IfxHttpResponsePtr& response, const std::string& cookies,
                        const TfxHeaderLines* customHeaders = nullptr) = 0;
  // POST of form text (UTF-8) as kContentTypeForm.
  virtual bool PostForm(const std::string& url, std::string_view formText,
                        IfxHttpResponsePtr& response, const std::string& cookies) = 0;
  // As above without request cookies; on success the response's cookies and body.
  virtual bool PostForm(const std::string& url, std::string_view formText,
                        std::string& cookies, std::string& text) = 0;
  virtual bool PostForm(const std::string& url, std::string_view formText,
                        std::string& text) = 0;

  // Asks the back end whether `e` belongs to the abstract error class `errCode`.
  virtual bool SameError(const std::exception& e, int errCode) = 0;
  // Takes host and port from the "ProxyServer" value of the current user's
  // Internet settings; false (settings unchanged) when there is none.
  virtual bool UseSystemProxy() = 0;
};
using IfxHttpRequestPtr = std::shared_ptr<IfxHttpRequest>;

class TfxHttpRequest final : public IfxHttpRequest {
 public:
  explicit TfxHttpRequest(IfxHttpLibPtr lib);

  std::string ProxyServer() const override;
  void SetProxyServer(std::string value) override;
  std::string ProxyPort() const override;
  void SetProxyPort(std::string value) override;
  bool ProxyAutoAuth() const override;
  void SetProxyAutoAuth(bool value) override;
  std::string ProxyUserName() const override;
  void SetProxyUserName(std::string value) override;
  std::string ProxyPassword() const override;
  void SetProxyPassword(std::string value) override;
  std::string ContentType() const override;
  void SetContentType(std::string value) override;
  TfxHeaderLines CustomHeaders() const override;
  void SetCustomHeaders(TfxHeaderLines lines) override;
  int ConnectTimeout() const override;
  void SetConnectTimeout(int seconds) override;
  int StallTimeout() const override;
  void SetStallTimeout(int seconds) override;

  bool Get(const std::string& url, const std::string& cookies,
           IfxHttpResponsePtr& response) override;
  bool GetString(const std::string& url, const std::string& cookies,
                 std::string& text) override;
  bool GetString(const std::string& url, std::string& text) override;
  bool GetToFile(const std::string& url, const std::filesystem::path& fileName) override;
  bool PostData(const std::string& url, std::string_view data, IfxHttpResponsePtr& response,
                const std::string& cookies,
                const TfxHeaderLines* customHeaders = nullptr) override;
  bool PostForm(const std::string& url, std::string_view formText,
                IfxHttpResponsePtr& response, const std::string& cookies) override;
  bool PostForm(const std::string& url, std::string_view formText, std::string& cookies,
                std::string& text) override;
  bool PostForm(const std::string& url, std::string_view formText, std::string& text) override;

  bool SameError(const std::exception& e, int errCode) override;
  bool UseSystemProxy() override;

 private:
  // Fills the settings, sends, follows redirects; true for a final 200.
  bool Execute(TfxHttpRequestParams& params, const TfxHeaderLines* callHeaders,
               IfxHttpResponsePtr& response);

  template <typename T>
  T Read(const T& field) const {
    std::lock_guard lock(FLock);
    return field;
  }
  template <typename T>
  void Write(T& field, T value) {
    std::lock_guard lock(FLock);
    field = std::move(value);
  }

  const IfxHttpLibPtr FLib;
  mutable std::mutex FLock;  // guards the settings below
  std::string FProxyServer;
  std::string FProxyPort;
  bool FProxyAutoAuth = false;
  std::string FProxyUserName;
  std::string FProxyPassword;
  std::string FContentType;
  TfxHeaderLines FCustomHeaders;
  int FConnectTimeout = kDefaultHttpConnectTimeout;
  int FStallTimeout = kDefaultHttpStallTimeout;
};

// The back end that the connection file's "HttpLib" value names: "WINHTTP" (any
// case) for the per-request back end, anything else the pooled "INDY" back end.
IfxHttpLibPtr NewHttpLib(std::string_view httpLib);

}  // namespace olm
