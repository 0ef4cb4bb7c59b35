#pragma once
// The stand-in time-stamp authority, OCSP responder and revocation list of one
// certification authority, over HTTP on 127.0.0.1:
//   POST /tsa   RFC 3161 time-stamp requests (application/timestamp-query), signed
//               with the time-stamping certificate (extended key usage
//               timeStamping, critical) and its key
//   POST /ocsp  OCSP requests for certificates of the CA, signed by the CA itself
//   GET  /crl   the CA's current revocation list (DER)
// Keys may be GOST (through OpenSSL's GOST engine), RSA or EC.

#include <filesystem>
#include <memory>
#include <string>

namespace olm::tsa {

struct TTsaSettings {
  std::filesystem::path CaCert;   // PEM or DER
  std::filesystem::path CaKey;    // PEM
  std::filesystem::path TsaCert;  // PEM or DER, issued by the CA
  std::filesystem::path TsaKey;   // PEM
  int Port = 0;                   // 0: any free port
};

// Serves from construction to destruction on a few threads of its own; the
// methods may be called from any thread.
class TTsaServer {
 public:
  // Reads the certificates and keys and starts listening; raises
  // std::runtime_error when a file cannot be used or the port is taken.
  explicit TTsaServer(const TTsaSettings& settings);
  ~TTsaServer();
  TTsaServer(const TTsaServer&) = delete;
  TTsaServer& operator=(const TTsaServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>" followed by `path` ("/tsa", "/ocsp", "/crl").
  std::string Url(const std::string& path) const;

  // From now on OCSP answers and revocation lists name the certificate with this
  // serial (hexadecimal, as "openssl x509 -serial" prints it) revoked.
  void Revoke(const std::string& serialHex);
  // While set, time-stamp requests are answered with the status "rejection".
  void SetRefusing(bool refusing);
  // While set, OCSP requests are answered with the status "tryLater".
  void SetOcspUnavailable(bool unavailable);
  // How many time-stamp and OCSP requests were answered so far.
  int TimeStampCount() const;
  int OcspCount() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace olm::tsa
