// olm-appserver: the stand-in application server on 127.0.0.1. Prints
// "listening on 127.0.0.1:<port>" once it accepts calls, and serves until
// SIGINT or SIGTERM.

#include <malloc.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "standins/appserver/app_server.h"
#include "standins/appserver/cli_options.h"

namespace {

int Serve(const olm::appserver::TServerConfig& config) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread starts, so only the sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  olm::appserver::TAppServer server(config);
  server.Start();
  std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Answers of file pieces allocate and free large buffers on every call.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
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
