#pragma once
// One listening socket of the service on cpp-httplib: plain HTTP, or HTTPS with the
// certificate and key files (TLS 1.2 and later only). One request per connection;
// requests run on the listener's worker threads and are handed, translated, to the
// handler.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quill/service/quill_router.h"

namespace olm {

struct TTlsFiles {
  std::filesystem::path Certificate;  // PEM, the chain when there is one
  std::filesystem::path PrivateKey;   // PEM, without a pass phrase
};

class THttpListener {
 public:
  // Called on a worker thread for each request; must not throw.
  using THandler = std::function<TQuillResponse(const TQuillRequest&)>;

  // `tls` empty: plain HTTP. Nothing is bound until Start.
  THttpListener(std::string address, int port, std::optional<TTlsFiles> tls, THandler handler);
  // Stop.
  ~THttpListener();
  THttpListener(const THttpListener&) = delete;
  THttpListener& operator=(const THttpListener&) = delete;

  // Loads the TLS files and binds the port, then accepts on a thread of its own.
  // Raises when the files do not load (Exception) or the port cannot be bound
  // (EOSError with the bind error).
  void Start();
  // Stops accepting and waits for the requests in progress. Idempotent; call it
  // from the thread that called Start.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace olm
