#pragma once
// Users and open sessions. Logins are compared without regard to case; a user's
// password is kept only as the digest the client sends ("ver3:" + MD5).
//
// Threads: all member functions may be called from any thread (one mutex).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "standins/appserver/server_config.h"

namespace olm::appserver {

struct TSession {
  int64_t Id = 0;
  std::string UserName;
};

// The answer to "check_sessions_count".
struct TSessionCheck {
  bool AlreadyExists = false;
  bool CanOverwrite = true;
};

class TSessionStore {
 public:
  explicit TSessionStore(TSessionConfig config);

  // Opens a session when `digest` is the user's; a non-empty `newDigest` becomes
  // the user's digest. Raises ETaskError (kCodeLoginFailed) otherwise.
  TSession Login(const std::string& login, const std::string& digest, const std::string& newDigest);
  // Opens a session for a certificate; the user is the one configured for the
  // serial, else `login`, else the serial. Raises ETaskError without certificate,
  // or for a serial that a non-empty certificate table lacks.
  TSession CertLogin(const std::string& login, const std::string& certSerial,
                     const std::string& certificate);
  // Closing an unknown session is not an error.
  void Logout(int64_t id);
  std::optional<TSession> Find(int64_t id) const;
  TSessionCheck Check(const std::string& login, const std::string& fingerprint) const;
  bool RequireSession() const;

  // Changes the configuration at run time (members as in the "sessions" object).
  void Configure(const nlohmann::json& json);

 private:
  TSession Open(const std::string& userName);
  void SetConfig(TSessionConfig config);

  mutable std::mutex FLock;
  TSessionConfig FConfig;
  std::map<std::string, std::string> FDigests;  // folded login -> digest
  std::map<int64_t, TSession> FOpen;
  int64_t FNextId;
};

}  // namespace olm::appserver
