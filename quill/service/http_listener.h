#pragma once
// One listening socket of the service, event-driven (Boost.Beast over Asio): plain
// HTTP, or HTTPS with the certificate and key files (TLS 1.2 and later only). A few
// I/O threads (two by default, so TLS handshakes use both cores) read and write the
// connections, each thread its own share; the router runs on a
// small pool of worker threads, so a slow signature never holds up the reading of
// other requests. One request per connection. Every connection has deadlines, the
// number of connections is capped (the ones that have not sent a complete head yet
// make room first), and every body is counted against one limit; what the HTTP
// layer refuses is answered in the router's error form.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quill/service/quill_router.h"

namespace olm {

struct TTlsFiles {
  std::filesystem::path Certificate;  // PEM, the chain when there is one
  std::filesystem::path PrivateKey;   // PEM, without a pass phrase
};

struct THttpLimits {
  using TTime = std::chrono::milliseconds;
  TTime Handshake{10000};  // from accept to the end of the TLS handshake
  TTime Head{10000};       // for the whole request head
  TTime BodyIdle{10000};   // between two reads of the body
  TTime Body{60000};       // for the whole body
  TTime Write{10000};      // for the answer
  TTime Linger{2000};      // reading what a client still sends after its answer
  std::size_t MaxHeadBytes = 16 << 10;        // request line and header fields
  std::size_t MaxRequestLineBytes = 8 << 10;  // beyond it the refusal names the URL
  std::size_t MaxBodyBytes = 64u << 20;       // Content-Length, chunked: one limit
  std::size_t BodyInMemoryBytes = 1u << 20;   // larger bodies wait in a spool file
  std::size_t MaxConnections = 2048;          // lowered to fit the open-file limit
  unsigned IoThreads = 2;                     // each owns a share of the connections
  unsigned Workers = 8;                       // threads running the router
};

class THttpListener {
 public:
  // `tls` empty: plain HTTP. Nothing is bound until Start. `router` outlives the
  // listener; its Handle and RefusalAnswer are called on the worker and I/O threads.
  THttpListener(std::string address, int port, std::optional<TTlsFiles> tls, const TQuillRouter& router,
                THttpLimits limits = {});
  // Stop.
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // Loads the TLS files and binds the port, then serves on threads of its own.
  // Raises when the files do not load (Exception) or the port cannot be bound
  // (EOSError with the bind error).
  void Start();
  // Stops accepting, closes every connection and waits for the requests in
  // progress. Idempotent; call it from the thread that called Start.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace olm
