#pragma once
// How `quill` is started: its command line and the environment variables that
// tests and installations use to move it.
//
//   quill                          serve on 127.0.0.1:50003 (HTTP) and :50004 (HTTPS)
//   quill --make-certificate [DIR] write a new srvcert.pem and srvkey.pem into DIR
//                                  (default: the program folder) and end
//   --http-port=N, --https-port=N  other ports (also OLM_QUILL_HTTP_PORT and
//                                  OLM_QUILL_HTTPS_PORT; switches win)
//   --certificate-folder=DIR       serve with DIR's srvcert.pem and srvkey.pem, made
//                                  first when DIR holds neither (an installed
//                                  program's folder is not the user's to write)
//   --no-tray                      no notification-area icon, no Qt at all
//   --help, --version              answered before anything else (standard_options.h)
//   OLM_QUILL_IDLE_MS              the idle period of the cached sign processor in
//                                  milliseconds (default 60000), for tests
//   OLM_QUILL_MAX_CONNECTIONS      connections held per port (default 2048)
//   OLM_QUILL_CLIENT_TIMEOUT_MS    the time a client has for its TLS handshake, its
//                                  request head and each pause in its body (default
//                                  10000), for tests

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/standard_options.h"

namespace olm {

inline constexpr int kQuillHttpPort = 50003;
inline constexpr int kQuillHttpsPort = 50004;
inline constexpr const char* kServerCertificateFile = "srvcert.pem";
inline constexpr const char* kServerKeyFile = "srvkey.pem";
inline constexpr const char* kQuillMutexName = "QuillOlmMutex";

struct TQuillOptions {
  std::string Address = "127.0.0.1";
  int HttpPort = kQuillHttpPort;
  int HttpsPort = kQuillHttpsPort;
  std::chrono::milliseconds IdlePeriod{60000};
  std::size_t MaxConnections = 0;             // 0: the listener's default
  std::chrono::milliseconds ClientTimeout{0};  // 0: the listener's defaults
  std::filesystem::path CertificateFile;  // empty: srvcert.pem of the program folder
  std::filesystem::path PrivateKeyFile;   // empty: srvkey.pem of the program folder
};

enum class TQuillMode { Serve, MakeCertificate, Help };

struct TQuillCommand {
  TQuillMode Mode = TQuillMode::Serve;
  TQuillOptions Options;
  bool NoTray = false;
  std::filesystem::path CertificateFolder;  // --make-certificate; empty: program folder
  std::filesystem::path ServeFolder;        // --certificate-folder; empty: program folder
};

// Raises EConvertError for an unknown switch or a port or period that is not a
// number in range.
TQuillCommand ParseQuillCommand(const std::vector<std::string>& args);

extern const char* const kQuillUsage;
// --help, --version and the check of "--" options, for the start of main.
const TStandardOptions& QuillStandardOptions();

}  // namespace olm
