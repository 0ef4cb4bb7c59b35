#pragma once
// A running `quill` in a program folder of its own: a copy of the program and the
// adapter library, a certificate and key made by the program itself, free ports,
// and its own adapter call record; plus the clients that the tests talk to it with.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace olm::test {

struct TReply {
  int Status = 0;  // 0: no answer (connection or TLS failed)
  std::multimap<std::string, std::string> Headers;  // names in lower case
  std::string Body;

  // The first value of header `name` (any case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

enum class TScheme { Http, Https };

struct TQuillStart {
  std::map<std::string, std::string> Env;  // added to (or replacing) ours
  bool WithAdapter = true;
  bool WithKey = true;
  std::optional<int> HttpPort, HttpsPort;  // default: free ports
  // Started with --certificate-folder=this; empty: the program folder's files.
  std::filesystem::path CertificateFolder;
};

class TQuillProcess {
 public:
  explicit TQuillProcess(const TQuillStart& start = {});
  // Kills the process when it still runs.
  ~TQuillProcess();
  TQuillProcess(const TQuillProcess&) = delete;
  TQuillProcess& operator=(const TQuillProcess&) = delete;

  // Waits until both ports accept; false when the process ended first.
  bool WaitReady(std::chrono::seconds timeout = std::chrono::seconds(30));
  // The exit status (128 + signal); nothing when it has not ended within `timeout`.
  std::optional<int> WaitExit(std::chrono::seconds timeout = std::chrono::seconds(30));
  // SIGTERM, then the exit status.
  std::optional<int> Terminate();

  int Port(TScheme scheme) const { return scheme == TScheme::Http ? FHttpPort : FHttpsPort; }
  pid_t Pid() const { return FPid; }
  const std::filesystem::path& Folder() const { return FFolder; }
  // The certificate the HTTPS port serves (and Request verifies against).
  std::filesystem::path Certificate() const {
    return (FCertificateFolder.empty() ? FFolder : FCertificateFolder) / "srvcert.pem";
  }
  std::filesystem::path Binary() const { return FFolder / "quill"; }

  // A request through cpp-httplib's client (HTTPS verifies srvcert.pem for
  // 127.0.0.1). `target` is path and query.
  TReply Request(TScheme scheme, const std::string& method, const std::string& target, const std::string& body = {},
                 const std::string& contentType = {},
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  TReply Get(const std::string& target, TScheme scheme = TScheme::Http) const {
    return Request(scheme, "GET", target);
  }
  TReply PostJson(const std::string& target, const std::string& body, TScheme scheme = TScheme::Http) const {
    return Request(scheme, "POST", target, body, "application/json");
  }

  // The adapter library's call record, and whether the library is mapped now.
  std::vector<std::string> AdapterCalls() const;
  int CountCalls(const std::string& prefix) const;
  bool AdapterLoaded() const;

 private:
  TTempDir FRoot;
  std::filesystem::path FFolder;
  std::filesystem::path FCertificateFolder;
  int FHttpPort = 0;
  int FHttpsPort = 0;
  pid_t FPid = -1;
  std::optional<int> FExit;
};

// A port that nothing listens on now.
int FreePort();
// Sends `text` on a plain connection and returns what comes back until the peer
// closes (empty when nothing does).
std::string RawExchange(int port, const std::string& text);
// Whether a TLS handshake with the versions [min, max] succeeds.
bool TlsHandshake(int port, int minVersion, int maxVersion);

// Waits (polling) until `done` or the deadline; returns done().
template <typename TDone>
bool WaitFor(TDone done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return PollUntil(done, timeout);
}

}  // namespace olm::test
