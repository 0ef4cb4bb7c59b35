#include "standins/appserver/app_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/strings.h"
#include "platform/exception.h"
#include "standins/appserver/connection_abort.h"
#include "standins/appserver/connection_threads.h"
#include "standins/appserver/control_api.h"
#include "standins/appserver/router.h"

namespace olm::appserver {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kJson = "application/json";
// Connections served at once, a thread each; more wait for a thread. Enough for the
// clients of a small site while a thousand idle connections are held open to it.
constexpr std::size_t kMostConnections = 2048;
// Connections the system holds for the accept loop: the library listens with 5,
// and a burst of clients beyond them waits a second for its connection to be
// retried.
constexpr int kListenBacklog = 1024;
// The largest request body taken. The largest real ones are a client's file list
// for a comparison (about 100 bytes a file) and task bundles, a few megabytes.
constexpr std::size_t kLargestRequest = 64 << 20;

// Headers that the HTTP library adds to every request for its own use.
bool IsPseudoHeader(const std::string& name) {
  return SameText(name, "REMOTE_ADDR") || SameText(name, "REMOTE_PORT") ||
         SameText(name, "LOCAL_ADDR") || SameText(name, "LOCAL_PORT");
}

// The request body, read into memory whole; nothing when it grows beyond any real
// call's size, which is refused rather than allowed to take the server's memory.
std::optional<std::string> ReadBody(const httplib::ContentReader& reader) {
  std::string body;
  const bool whole = reader([&](const char* data, size_t length) {
    if (length > kLargestRequest - body.size()) return false;
    body.append(data, length);
    return true;
  });
  if (!whole) return std::nullopt;
  return body;
}

void RefuseLargeBody(httplib::Response& response) {
  response.status = 413;
  response.set_content("request body larger than " + std::to_string(kLargestRequest >> 20) + " MB", "text/plain");
}

THttpCall ToCall(const httplib::Request& request, std::string body) {
  THttpCall call;
  call.Path = request.path;
  for (const auto& [name, value] : request.params) call.Query[name] = value;
  for (const auto& [name, value] : request.headers)
    if (!IsPseudoHeader(name)) call.Headers.emplace_back(name, value);
  call.Body = std::move(body);
  call.LocalAddress = request.local_addr;
  call.LocalPort = request.local_port;
  call.RemoteAddress = request.remote_addr;
  call.RemotePort = request.remote_port;
  return call;
}

}  // namespace

struct TAppServer::TImpl {
  explicit TImpl(TServerConfig config) : State(std::move(config)), Router(State) {}

  void Install();
  void ServeCall(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader);
  // Waits `delay` unless the server stops first.
  // Waits `delay`; true when the server is stopping (the wait then ends early).
  bool Hold(std::chrono::milliseconds delay);
  void Trickle(httplib::Response& response, const TAnswer& answer);

  TServerState State;
  TRouter Router;
  httplib::Server Server;
  int ListenSocket = -1;  // seen as the library makes it
  std::thread Thread;
  int Port = 0;
  std::mutex StopLock;
  std::condition_variable StopSignal;
  bool Stopping = false;
};

void TAppServer::TImpl::Install() {
  const auto threads = static_cast<std::size_t>(std::max(2, State.Config.Threads));
  Server.new_task_queue = [threads] {
    return new TConnectionThreads(threads, std::max(threads, kMostConnections));
  };
  Server.set_keep_alive_max_count(1000);
  // The port is this server's alone (no SO_REUSEPORT, which would let another
  // process take a share of its connections); the socket is kept to widen its
  // backlog once it listens.
  Server.set_socket_options([this](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ListenSocket = socket;
  });
  // Small answers go out at once instead of waiting for the client's delayed ACK.
  Server.set_tcp_nodelay(true);
  Server.Post("/control", [this](const httplib::Request&, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
    const std::optional<std::string> body = ReadBody(reader);
    if (!body) return RefuseLargeBody(response);
    const TControlAnswer answer = ApplyControl(State, *body);
    response.status = answer.Status;
    response.set_content(answer.Body, kJson);
  });
  Server.Get("/control/requests", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(RequestsJson(State), kJson);
  });
  Server.Get("/control/faults", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(FaultsJson(State), kJson);
  });
  Server.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
    ServeCall(request, response, reader);
  });
}

void TAppServer::TImpl::ServeCall(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
  std::optional<std::string> body = ReadBody(reader);
  if (!body) return RefuseLargeBody(response);
  TAnswer answer = Router.Handle(ToCall(request, std::move(*body)));
  if (answer.Delay.count() > 0) Hold(answer.Delay);
  if (answer.Drop) {
    AbortConnection(request.local_port, request.remote_addr, request.remote_port);
    response.status = 500;
    return;
  }
  response.status = answer.Status;
  for (const auto& [name, value] : answer.Headers) response.set_header(name, value);
  if (answer.Trickle.count() > 0 && !answer.Body.empty()) {
    Trickle(response, answer);
    return;
  }
  // set_content without the copy of a large body.
  response.body = std::move(answer.Body);
  response.set_header("Content-Type", answer.ContentType);
}

// The announced length, then one byte at a time with a pause before each further
// one; a stopping server ends the answer short.
void TAppServer::TImpl::Trickle(httplib::Response& response, const TAnswer& answer) {
  auto body = std::make_shared<std::string>(answer.Body);
  response.set_content_provider(
      body->size(), answer.ContentType,
      [this, body, pause = answer.Trickle](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0 && Hold(pause)) return false;
        return sink.write(body->data() + offset, 1);
      });
}

bool TAppServer::TImpl::Hold(std::chrono::milliseconds delay) {
  std::unique_lock lock(StopLock);
  return StopSignal.wait_for(lock, delay, [this] { return Stopping; });
}

TAppServer::TAppServer(TServerConfig config) : FImpl(std::make_unique<TImpl>(std::move(config))) {
  FImpl->Install();
}

TAppServer::~TAppServer() { Stop(); }

void TAppServer::Start() {
  if (FImpl->Thread.joinable()) return;
  if (FImpl->Stopping) throw Exception("a stopped server is not started again");
  std::signal(SIGPIPE, SIG_IGN);
  const int wanted = FImpl->State.Config.Port;
  if (wanted == 0) {
    FImpl->Port = FImpl->Server.bind_to_any_port(kHost);
  } else if (FImpl->Server.bind_to_port(kHost, wanted)) {
    FImpl->Port = wanted;
  }
  if (FImpl->Port <= 0) throw EOSError::Last("\rcannot listen on 127.0.0.1:" + std::to_string(wanted));
  ::listen(FImpl->ListenSocket, kListenBacklog);  // a failure leaves the library's backlog
  FImpl->Thread = std::thread([this] { FImpl->Server.listen_after_bind(); });
  // Stop must find the accept loop running, or it could not end it.
  while (!FImpl->Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TAppServer::Stop() {
  if (!FImpl->Thread.joinable()) return;
  {
    std::lock_guard lock(FImpl->StopLock);
    FImpl->Stopping = true;
  }
  FImpl->StopSignal.notify_all();
  FImpl->Server.stop();
  FImpl->Thread.join();
}

int TAppServer::Port() const { return FImpl->Port; }

std::string TAppServer::Url() const { return "http://127.0.0.1:" + std::to_string(FImpl->Port) + "/"; }

TServerState& TAppServer::State() { return FImpl->State; }

}  // namespace olm::appserver
