#pragma once
// The stand-in application server on 127.0.0.1: every POST (any path but
// /control) is a server call; /control lets a test change fault switches and
// read the request log at run time (control_api.h).
//
// Threads: Start and Stop from the owning thread; State() may be used from any
// thread while the server runs (its members lock themselves). Calls are served
// on a pool of worker threads.

#include <memory>
#include <string>

#include "standins/appserver/server_config.h"
#include "standins/appserver/server_state.h"

namespace olm::appserver {

class TAppServer {
 public:
  // Raises when the log file cannot be opened or the configuration is unusable.
  explicit TAppServer(TServerConfig config);
  ~TAppServer();  // stops a running server
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Binds 127.0.0.1 on the configured port (0: an ephemeral one) and serves on a
  // thread of its own; connections are accepted as soon as this returns. Raises
  // EOSError when the port cannot be bound. Ignores SIGPIPE for the process (a
  // dropped connection must not end it).
  void Start();
  // Stops serving; answers held back by a delay are released at once. A stopped
  // server is not started again.
  void Stop();

  int Port() const;
  // "http://127.0.0.1:<port>/"
  std::string Url() const;
  TServerState& State();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace olm::appserver
