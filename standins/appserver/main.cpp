// olm-appserver: the stand-in application server on 127.0.0.1. Prints
// "listening on 127.0.0.1:<port>" once it accepts calls (and, with a CORBA face,
// "corba listening on 127.0.0.1:<port>" before it), and serves until SIGINT or
// SIGTERM.

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <memory>

#include "standins/appserver/app_server.h"
#include "standins/appserver/cli_options.h"
#ifdef OLM_APPSERVER_CORBA
#include "standins/appserver/corba_face.h"
#endif

namespace {

int Serve(const olm::appserver::TServerConfig& config) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread starts, so only the sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  olm::appserver::TAppServer server(config);
#ifdef OLM_APPSERVER_CORBA
  std::unique_ptr<olm::appserver::TCorbaFace> corba;
  if (config.CorbaPort >= 0) {
    corba = std::make_unique<olm::appserver::TCorbaFace>(server.State(), config.CorbaPort);
    corba->Start();
    std::cout << "corba listening on " << corba->Address() << std::endl;
  }
#else
  if (config.CorbaPort >= 0) throw std::runtime_error("this build has no CORBA face (omniORB is missing)");
#endif
  server.Start();
  std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
#ifdef OLM_APPSERVER_CORBA
  if (corba) corba->Stop();
#endif
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = olm::HandleStandardOptions(argc, argv, olm::appserver::StandardOptions()))
    return *status;
  // Every connection and every file read takes a descriptor: the soft limit (often
  // 1,024) would be reached with a thousand connections open.
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Answers of file pieces allocate and free large buffers on every call. They come
  // from the one main heap: a connection's thread would otherwise get a heap of its
  // own, limited to 64 MB, where after many small answers each large one made and
  // dropped a fresh heap (8 MiB answers at a third of the speed).
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_ARENA_MAX, 1);
  try {
    const olm::appserver::TCliOptions options =
        olm::appserver::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (options.Help) {
      std::cout << olm::appserver::UsageText();
      return 0;
    }
    return Serve(options.Config);
  } catch (const std::exception& e) {
    std::cerr << "olm-appserver: " << e.what() << "\n";
    return 1;
  }
}
