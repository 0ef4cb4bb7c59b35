#pragma once
// The service's data module: both listeners with their router, the cached sign
// processor and its idle timer. Made, activated and destroyed on the main thread;
// the listeners call in from their worker threads.

#include <functional>
#include <memory>
#include <string>

#include "platform/main_loop.h"
#include "quill/service/access_policy.h"
#include "quill/service/http_listener.h"
#include "quill/service/quill_options.h"
#include "quill/service/quill_router.h"
#include "quill/service/sign_proc_cache.h"

namespace olm {

class TdmQuill {
 public:
  // `loop` runs the idle timer's expiry and outlives the module; `factory` makes
  // sign processors (NewSignProc when empty); `pinPrompt` asks for keys' PINs (none
  // without a display) and outlives the module.
  TdmQuill(const TQuillOptions& options, platform::IMainLoop& loop, TAccessPolicy policy,
           TSignProcCache::TFactory factory = {}, IPinPrompt* pinPrompt = nullptr);
  // Stops both listeners, waiting for requests in progress, then empties the cache
  // (which unloads the adapter library when no one else holds it).
  ~TdmQuill();
  TdmQuill(const TdmQuill&) = delete;
  TdmQuill& operator=(const TdmQuill&) = delete;

  // Loads the certificate and key and binds both ports; raises on any failure and
  // then listens on neither.
  void Activate();

  IQuillCallBack& CallBack() { return FCache; }
  const TSignProcCache& Cache() const { return FCache; }

 private:
  TQuillOptions FOptions;
  TSignProcCache FCache;
  TLoopIdleTimer FRebutTimer;
  TQuillRouter FRouter;
  std::unique_ptr<THttpListener> FHttp;
  std::unique_ptr<THttpListener> FHttps;
};

}  // namespace olm

namespace olm {

// The program body after start-up: session-end signals end the loop, the module is
// activated (a failure ends the service at once with a non-zero status and one line
// on standard error, no window), `setHint` receives "Сервис ЭП ОЛМ " and the
// version, and the loop runs until asked to end. `pinPrompt` (none without a
// display) is closed when the loop ends, before the module waits for the requests
// still running. Main thread.
int RunQuillService(const TQuillOptions& options, platform::IMainLoop& loop,
                    const std::function<void(const std::string& hint)>& setHint, IPinPrompt* pinPrompt = nullptr);

}  // namespace olm
