#include "quill/service/http_listener.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/strings.h"
#include "platform/exception.h"

namespace olm {

namespace {

// Larger bodies are refused by the library before they reach a method.
constexpr std::size_t kMaxBodyBytes = 64u << 20;

std::string OpenSslErrors() {
  std::string text;
  for (unsigned long code; (code = ERR_get_error()) != 0;) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    AppendWithSeparator(text, buffer, "; ");
  }
  return text;
}

// The TLS context of the HTTPS port: TLS 1.2 at least, no compression or
// renegotiation, no client certificates, the certificate and the key that match it.
bool SetupTls(SSL_CTX& ctx, const TTlsFiles& files, std::string& error) {
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(&ctx, SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate_chain_file(&ctx, files.Certificate.c_str()) != 1) {
    error = "Не удалось загрузить сертификат " + files.Certificate.string() + ": " + OpenSslErrors();
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(&ctx, files.PrivateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(&ctx) != 1) {
    error = "Не удалось загрузить закрытый ключ " + files.PrivateKey.string() + ": " + OpenSslErrors();
    return false;
  }
  return true;
}

bool IsFormContent(const std::string& contentType) {
  return StartsText("application/x-www-form-urlencoded", contentType) || StartsText("multipart/form-data", contentType);
}

TQuillRequest Translate(const httplib::Request& from, int port) {
  TQuillRequest to;
  to.Method = from.method;
  to.Path = from.path;
  to.Params.assign(from.params.begin(), from.params.end());
  to.Headers.assign(from.headers.begin(), from.headers.end());
  to.LocalPort = port;
  // A form body is taken as fields (they are among the parameters) and leaves no body.
  if (!IsFormContent(from.get_header_value("Content-Type"))) to.Body = from.body;
  return to;
}

void Apply(const TQuillResponse& from, httplib::Response& to) {
  to.status = from.Status;
  for (const auto& [name, value] : from.Headers) to.set_header(name.c_str(), value);
  to.set_content(from.Body, from.ContentType.c_str());
}

// Only SO_REUSEADDR: a second listener on the same port must fail (SO_REUSEPORT
// would let two copies of the service share it).
void SocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The library listens with a backlog of 5, which drops connections of a page that
// opens many at once (the client retries only after a second); the listening
// socket is reached through the servers' protected member to raise it.
template <class TBase>
class TServer final : public TBase {
 public:
  using TBase::TBase;
  void RaiseBacklog() { ::listen(this->svr_sock_, SOMAXCONN); }
};

}  // namespace

struct THttpListener::TImpl {
  std::string Address;
  int Port = 0;
  std::optional<TTlsFiles> Tls;
  THandler Handler;
  std::unique_ptr<httplib::Server> Server;
  std::function<void()> RaiseBacklog;
  std::thread Thread;
  std::atomic<bool> Done{false};  // the accept loop has returned
};

THttpListener::THttpListener(std::string address, int port, std::optional<TTlsFiles> tls, THandler handler)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Address = std::move(address);
  FImpl->Port = port;
  FImpl->Tls = std::move(tls);
  FImpl->Handler = std::move(handler);
}

THttpListener::~THttpListener() { Stop(); }

void THttpListener::Start() {
  TImpl& impl = *FImpl;
  if (impl.Tls) {
    std::string error;
    const TTlsFiles files = *impl.Tls;
    auto server = std::make_unique<TServer<httplib::SSLServer>>(
        [&](SSL_CTX& ctx) { return SetupTls(ctx, files, error); });
    if (!server->is_valid()) throw Exception(error.empty() ? "Не удалось создать контекст TLS" : error);
    impl.RaiseBacklog = [raw = server.get()] { raw->RaiseBacklog(); };
    impl.Server = std::move(server);
  } else {
    auto server = std::make_unique<TServer<httplib::Server>>();
    impl.RaiseBacklog = [raw = server.get()] { raw->RaiseBacklog(); };
    impl.Server = std::move(server);
  }
  httplib::Server& server = *impl.Server;
  server.set_keep_alive_max_count(1);
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_tcp_nodelay(true);
  server.set_socket_options(SocketOptions);

  const int port = impl.Port;
  const THandler handler = impl.Handler;
  auto serve = [handler, port](const httplib::Request& req, httplib::Response& res) {
    Apply(handler(Translate(req, port)), res);
  };
  // Methods the library routes by itself never reach a handler: answer them first.
  server.set_pre_routing_handler([serve](const httplib::Request& req, httplib::Response& res) {
    static const char* const routed[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
    for (const char* method : routed)
      if (req.method == method) return httplib::Server::HandlerResponse::Unhandled;
    serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  const std::string any = ".*";
  server.Get(any, serve).Post(any, serve).Put(any, serve).Patch(any, serve).Delete(any, serve).Options(any, serve);

  errno = 0;
  if (!server.bind_to_port(impl.Address, impl.Port)) {
    const int code = errno != 0 ? errno : EADDRINUSE;
    impl.Server.reset();
    throw EOSError::FromCode(code, "\r\n" + impl.Address + ":" + std::to_string(impl.Port));
  }
  impl.RaiseBacklog();
  impl.Done = false;
  impl.Thread = std::thread([&impl, &server] {
    server.listen_after_bind();
    impl.Done = true;
  });
}

void THttpListener::Stop() {
  TImpl& impl = *FImpl;
  if (!impl.Server) return;
  // stop() only acts on a running loop: wait until the loop has begun (or ended).
  while (!impl.Server->is_running() && !impl.Done) std::this_thread::yield();
  impl.Server->stop();
  if (impl.Thread.joinable()) impl.Thread.join();
  impl.Server.reset();
}

}  // namespace olm
