#pragma once
// The "INDY" back end: a pool of reusable connections, each a libcurl handle that
// keeps its connection to the server alive between requests. A connection carries
// one request at a time; a request that finds every connection busy adds one.
//
// Each request speaks HTTP/1.1 with "Accept: */*", does not follow redirects, and
// starts with an empty cookie store filled from the call's cookies. Any failure
// closes the connection it happened on.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "updater/server/http/http_lib.h"

namespace olm {

class TfxHttpConnection;

// Thread-safe: shared by the main thread and the job threads. The pool's lock is
// held only to choose or free a connection, never during a transfer. Connections
// are freed with the back end; no request may still be running then.
class TfxHttpLibIndy final : public IfxHttpLib {
 public:
  TfxHttpLibIndy();
  ~TfxHttpLibIndy() override;
  TfxHttpLibIndy(const TfxHttpLibIndy&) = delete;
  TfxHttpLibIndy& operator=(const TfxHttpLibIndy&) = delete;

  // Raises Exception "not impemented" for a GET with a body and "HTTP (INDY):
  // invalid request method \"<method>\"" for a method other than GET and POST.
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override;
  // kHttpErrNoConnection: a refused, reset or aborted connection, or a server that
  // closed it without an answer.
  bool SameError(const std::exception& e, int errCode) override;

  // The number of pooled connections, busy or free.
  std::size_t ConnectionCount() const;

 private:
  class TLease;

  // The connection object stays put while the list grows.
  TfxHttpConnection& Acquire();
  void Release(TfxHttpConnection& connection);

  mutable std::mutex FLock;  // guards FConnections and their request states
  std::vector<std::unique_ptr<TfxHttpConnection>> FConnections;
};

}  // namespace olm
