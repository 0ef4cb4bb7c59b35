#include "tests/updater/server/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace olm::test {

namespace {

constexpr char kLoopback[] = "127.0.0.1";

std::string LoopbackUrl(int port, std::string_view path) {
  return "http://" + std::string(kLoopback) + ":" + std::to_string(port) + std::string(path);
}

// A TCP socket bound to 127.0.0.1 on an ephemeral port; returns the port.
int BindLoopback(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() below writes the chosen port back into the same
  // struct.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    fd = -1;
    throw std::runtime_error("cannot bind a loopback port");
  }
  return ntohs(address.sin_port);
}

// Reads until the end of the request head (or the peer stops sending).
void ReadRequestHead(int fd) {
  std::string head;
  char buffer[4096];
  // The whole text is searched after each read, since the blank line may be split between two
  // reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// The condition is tested before the clock, so even a zero time-out checks it once. It runs on the
// caller's thread, so state changed by another thread must be atomic or locked.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An absent header and an empty one both give "".
std::string TReceivedRequest::Header(const std::string& name) const {
  const auto it = Headers.find(name);
  return it == Headers.end() ? std::string() : it->second;
}

TLocalHttpServer::TLocalHttpServer() {
  // A kept-alive connection occupies a worker until it closes, so 16 connections can be served at
  // once.
  FServer.new_task_queue = [] { return new httplib::ThreadPool(16); };
  FServer.set_keep_alive_max_count(100000);
  // Without it, a kept-alive client waits for the delayed ACK before each answer's body.
  FServer.set_tcp_nodelay(true);
}

TLocalHttpServer::~TLocalHttpServer() { Stop(); }

void TLocalHttpServer::Start() {
  FPort = FServer.bind_to_any_port(kLoopback);
  if (FPort <= 0) throw std::runtime_error("cannot bind the local HTTP server");
  FThread = std::thread([this] { FServer.listen_after_bind(); });
  // Stop() relies on this wait: a stop requested before the loop runs could be missed, and join()
  // would then hang.
  if (!WaitFor([this] { return FServer.is_running(); }))
    throw std::runtime_error("the local HTTP server did not start");
}

void TLocalHttpServer::Stop() {
  // Makes a second Stop(), such as the destructor's, a no-op.
  if (!FThread.joinable()) return;
  FServer.stop();
  FThread.join();
}

std::string TLocalHttpServer::Url(std::string_view path) const { return LoopbackUrl(FPort, path); }

void TLocalHttpServer::Record(const httplib::Request& request) {
  // Copied before locking, so handlers hold the lock only for the push.
  TReceivedRequest copy{request.method, request.path,       request.version,
                        request.headers, request.body,      request.remote_port};
  std::lock_guard lock(FLock);
  FReceived.push_back(std::move(copy));
}

std::vector<TReceivedRequest> TLocalHttpServer::Received() const {
  std::lock_guard lock(FLock);
  return FReceived;
}

std::size_t TLocalHttpServer::ReceivedCount() const {
  std::lock_guard lock(FLock);
  return FReceived.size();
}

// Bound but never listening: connections are refused, and no other process can take the port
// meanwhile.
TRefusingPort::TRefusingPort() { FPort = BindLoopback(FSocket); }

TRefusingPort::~TRefusingPort() { ::close(FSocket); }

std::string TRefusingPort::Url(std::string_view path) const { return LoopbackUrl(FPort, path); }

TDroppingServer::TDroppingServer(TDropMode mode) : FMode(mode) {
  FPort = BindLoopback(FSocket);
  if (::listen(FSocket, 16) != 0) {
    ::close(FSocket);
    throw std::runtime_error("listen() failed");
  }
  // Started after listen(), so clients can connect as soon as the constructor returns.
  FThread = std::thread([this] { Serve(); });
}

TDroppingServer::~TDroppingServer() {
  ::shutdown(FSocket, SHUT_RDWR);  // wakes the blocked accept()
  // Joined before the close, so Serve() cannot call accept on a descriptor number already reused.
  FThread.join();
  ::close(FSocket);
}

std::string TDroppingServer::Url(std::string_view path) const { return LoopbackUrl(FPort, path); }

void TDroppingServer::Serve() {
  for (;;) {
    const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    ReadRequestHead(client);
    if (FMode == TDropMode::Reset) {
      const linger hard{1, 0};  // close() then sends a reset
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ++FDropped;  // before the client can see the drop
    ::close(client);
  }
}

}  // namespace olm::test
