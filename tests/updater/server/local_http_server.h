#pragma once
// Local servers for tests of HTTP clients, all on 127.0.0.1 and ephemeral ports:
// - TLocalHttpServer: cpp-httplib listening on a thread of its own; the test sets
//   the handlers, and may record what each handler received;
// - TRefusingPort: a port that refuses every connection;
// - TDroppingServer: accepts connections, reads the request head and drops the
//   connection without answering.
// Each stops and joins its threads when destroyed.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace olm::test {

// Polls `condition` until it holds; false when `timeout` passes first.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// What a handler received, copied for assertions after the call.
struct TReceivedRequest {
  std::string Method;
  std::string Path;     // decoded path; the absolute URL for a request sent to a proxy
  std::string Version;  // "HTTP/1.1"
  httplib::Headers Headers;  // names compare without regard to case
  std::string Body;
  int RemotePort = -1;  // the client's port: equal ports mean a reused connection

  bool HasHeader(const std::string& name) const { return Headers.count(name) > 0; }
  // The first value of the header, or "" when missing.
  std::string Header(const std::string& name) const;
};

class TLocalHttpServer {
 public:
  // Sixteen worker threads; kept-alive connections stay open for many requests.
  TLocalHttpServer();
  ~TLocalHttpServer();
  TLocalHttpServer(const TLocalHttpServer&) = delete;
  TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

  // Set the handlers before Start().
  httplib::Server& Server() { return FServer; }
  // Binds 127.0.0.1 on an ephemeral port and returns once the server accepts
  // connections and runs its accept loop.
  void Start();
  // Idempotent; the destructor calls it.
  void Stop();

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path = "/") const;

  // Called by handlers (on server threads) to keep a copy of the request.
  void Record(const httplib::Request& request);
  std::vector<TReceivedRequest> Received() const;
  std::size_t ReceivedCount() const;

 private:
  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  mutable std::mutex FLock;
  std::vector<TReceivedRequest> FReceived;
};

// A bound port that nobody listens on: connections to it are refused. The port
// stays reserved while the object lives.
class TRefusingPort {
 public:
  TRefusingPort();
  ~TRefusingPort();
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;

  int Port() const { return FPort; }
  std::string Url(std::string_view path = "/") const;

 private:
  int FSocket = -1;
  int FPort = 0;
};

enum class TDropMode {
  Close,  // an orderly close: the client sees an empty reply
  Reset,  // a reset (RST): the client sees the connection reset
};

class TDroppingServer {
 public:
  explicit TDroppingServer(TDropMode mode = TDropMode::Close);
  ~TDroppingServer();
  TDroppingServer(const TDroppingServer&) = delete;
  TDroppingServer& operator=(const TDroppingServer&) = delete;

  int Port() const { return FPort; }
  std::string Url(std::string_view path = "/") const;
  // Connections dropped so far.
  int DroppedCount() const { return FDropped.load(); }

 private:
  void Serve();

  TDropMode FMode;
  int FSocket = -1;
  int FPort = 0;
  std::atomic<int> FDropped{0};
  std::thread FThread;
};

}  // namespace olm::test
