/*
 * Checks logins against a table of digests and hands out numbered sessions. Public methods take
 * the mutex and then call Open or SetConfig, which do not lock and rely on the caller; the
 * constructor needs no lock. Digests are derived from the configuration, while open sessions and
 * the id counter live independently of it.
 */
#include "standins/appserver/session_store.h"

#include <algorithm>

#include "common/password_digest.h"
#include "platform/code_page.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

std::string Fold(const std::string& name) { return platform::FoldText(name); }

}  // namespace

TSessionStore::TSessionStore(TSessionConfig config) : FNextId(config.FirstId) {
  SetConfig(std::move(config));
}

// Rebuilds the digests from the configured passwords, so a digest changed through Login is lost
// here, while open sessions and FNextId stay as they are. Names that differ only in case share one
// entry, and the last in map order wins.
void TSessionStore::SetConfig(TSessionConfig config) {
  FConfig = std::move(config);
  FDigests.clear();
  for (const auto& [name, password] : FConfig.Users) FDigests[Fold(name)] = PasswordDigest(password);
}

void TSessionStore::Configure(const nlohmann::json& json) {
  std::lock_guard lock(FLock);
  // The current configuration is the base, so omitted members keep their values. If parsing
  // raises, SetConfig is not reached and the store is unchanged.
  SetConfig(ParseSessionConfig(json, FConfig));
}

// Ids only count up, so a closed session's id is not given out again: 4294967297, then 4294967298.
TSession TSessionStore::Open(const std::string& userName) {
  TSession session{FNextId++, userName};
  FOpen[session.Id] = session;
  return session;
}

TSession TSessionStore::Login(const std::string& login, const std::string& digest,
                              const std::string& newDigest) {
  std::lock_guard lock(FLock);
  const auto user = FDigests.find(Fold(login));
  if (user == FDigests.end() || user->second != digest)
    throw ETaskError(kCodeLoginFailed, "Неверное имя пользователя или пароль");
  if (!newDigest.empty()) user->second = newDigest;
  return Open(login);
}

TSession TSessionStore::CertLogin(const std::string& login, const std::string& certSerial,
                                  const std::string& certificate) {
  std::lock_guard lock(FLock);
  if (certificate.empty()) throw ETaskError(kCodeLoginFailed, "Сертификат не передан");
  // Serials are matched exactly, without folding. With a table of "01" to "clerk", serial "01"
  // opens a session for "clerk" whatever the login says, and "02" is refused; only an empty table
  // lets the login or the serial name the user.
  const auto mapped = FConfig.CertUsers.find(certSerial);
  if (mapped != FConfig.CertUsers.end()) return Open(mapped->second);
  if (!FConfig.CertUsers.empty())
    throw ETaskError(kCodeLoginFailed, "Сертификат не зарегистрирован: " + certSerial);
  return Open(login.empty() ? certSerial : login);
}

void TSessionStore::Logout(int64_t id) {
  std::lock_guard lock(FLock);
  FOpen.erase(id);
}

std::optional<TSession> TSessionStore::Find(int64_t id) const {
  std::lock_guard lock(FLock);
  const auto it = FOpen.find(id);
  if (it == FOpen.end()) return std::nullopt;
  return it->second;
}

TSessionCheck TSessionStore::Check(const std::string& login, const std::string& fingerprint) const {
  std::lock_guard lock(FLock);
  // The login takes precedence over the fingerprint, and an empty subject matches nothing. The
  // comparison is with the configured Existing list, not with the sessions opened here.
  const std::string subject = Fold(login.empty() ? fingerprint : login);
  const bool exists = !subject.empty() &&
                      std::any_of(FConfig.Existing.begin(), FConfig.Existing.end(),
                                  [&](const std::string& name) { return Fold(name) == subject; });
  return {exists, FConfig.CanOverwrite};
}

bool TSessionStore::RequireSession() const {
  std::lock_guard lock(FLock);
  return FConfig.Require;
}

}  // namespace olm::appserver
