// olm-tsa: the stand-in time-stamp authority, OCSP responder and revocation list of
// the test CA on 127.0.0.1. Prints "listening on 127.0.0.1:<port>" once it answers
// and serves until SIGINT or SIGTERM.

#include <csignal>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "common/standard_options.h"
#include "standins/tsa/tsa_server.h"

namespace {

// Printed after the error message as well as for help, so the text has to suit both uses.
constexpr const char* kUsage =
    "Usage: olm-tsa --dir DIR [--port N] [--revoke SERIAL]...\n"
    "       olm-tsa --ca-cert F --ca-key F --tsa-cert F --tsa-key F [--port N] [--revoke SERIAL]...\n"
    "       olm-tsa --help | --version\n"
    "Answers on http://127.0.0.1:N: POST /tsa (RFC 3161 time stamps), POST /ocsp (OCSP\n"
    "for the CA's certificates), GET /crl (the CA's revocation list).\n"
    "  --dir DIR        the folder olm-crypto-provision made: ca.pem, ca.key, tsa.pem, tsa.key\n"
    "  --port N         port on 127.0.0.1; 0 picks a free one (default 50005, the address\n"
    "                   the provisioned certificates name for OCSP)\n"
    "  --revoke SERIAL  answer the certificate with this hexadecimal serial as revoked\n";

// The list names the same seven switches that the loop in main parses; keep the two in step when
// adding or removing one.
const olm::TStandardOptions& Options() {
  static const olm::TStandardOptions options{
      "olm-tsa", kUsage, {"--dir", "--port", "--revoke", "--ca-cert", "--ca-key", "--tsa-cert", "--tsa-key"}};
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // A status here means the standard options have already settled the run; otherwise control goes
  // on to the parser below.
  if (const auto status = olm::HandleStandardOptions(argc, argv, Options())) return *status;
  try {
    olm::tsa::TTsaSettings settings;
    settings.Port = 50005;
    std::vector<std::string> revoked;
    // Switches come in pairs: the body takes the value with ++i and the loop header steps to the
    // next name. With "--port 0 --revoke 0A", i is 1 for --port, 2 for its value and 3 for
    // --revoke. A name in last place is refused for its missing value before it is compared with
    // the known ones.
    for (int i = 1; i < argc; ++i) {
      const std::string name = argv[i];
      if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
      const std::string value = argv[++i];
      // Later switches overwrite earlier ones, so "--dir D --tsa-key K" takes three files from D
      // and the key from K, while the reverse order takes all four from D.
      if (name == "--dir") {
        settings.CaCert = std::filesystem::path(value) / "ca.pem";
        settings.CaKey = std::filesystem::path(value) / "ca.key";
        settings.TsaCert = std::filesystem::path(value) / "tsa.pem";
        settings.TsaKey = std::filesystem::path(value) / "tsa.key";
      } else if (name == "--port") {
        // std::stoi throws on text that does not start with a number and on overflow; the catch
        // below turns both into exit status 2.
        settings.Port = std::stoi(value);
      } else if (name == "--revoke") {
        revoked.push_back(value);
      } else if (name == "--ca-cert") {
        settings.CaCert = value;
      } else if (name == "--ca-key") {
        settings.CaKey = value;
      } else if (name == "--tsa-cert") {
        settings.TsaCert = value;
      } else if (name == "--tsa-key") {
        settings.TsaKey = value;
      } else {
        throw std::invalid_argument("unknown argument " + name);
      }
    }
    if (settings.CaCert.empty() || settings.TsaCert.empty()) throw std::invalid_argument("--dir or the four files are needed");

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so only the sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Listening starts inside the constructor, and its thread inherits the signal mask set above.
    olm::tsa::TTsaServer server(settings);
    // Entered before the "listening" line is printed, so a client that waits for that line already
    // sees these serials as revoked.
    for (const std::string& serial : revoked) server.Revoke(serial);
    // The port comes from the server and not from the settings, which matters for --port 0.
    // std::endl flushes, so a parent process reading a pipe gets the line at once.
    std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;
    int signal = 0;
    // Blocks here while the server's threads do the work; returning afterwards destroys the
    // server, which stops and joins its thread.
    sigwait(&stopSignals, &signal);
    return 0;
  } catch (const std::exception& e) {
    // Bad arguments and start-up failures, such as an unreadable key or a port in use, both end
    // here with status 2.
    std::cerr << "olm-tsa: " << e.what() << "\n" << kUsage;
    return 2;
  }
}
