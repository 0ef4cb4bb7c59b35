/*
 * Declares the handlers for signing in and out and for the certificate query, which can run
 * without an open session. The first works on a session store it shares with others; the second
 * holds no data.
 */
#pragma once
// "SESSIONPROVIDER" (check_sessions_count, login, crtlogin, logout) and
// "PUBLIC" (verify_cert).

#include "standins/appserver/session_store.h"
#include "standins/appserver/task_handler.h"

namespace olm::appserver {

class TSessionProviderTasks : public ITaskHandler {
 public:
  explicit TSessionProviderTasks(TSessionStore& sessions) : FSessions(sessions) {}
  TXMLNode Run(const TXMLNode& task, const TTaskCall& call) override;
  // A login has to work before there is a session to present.
  bool NeedsSession(const std::string&) const override { return false; }

 private:
  TXMLNode CheckSessions(const TXMLNode& task) const;
  TXMLNode Login(const TXMLNode& task) const;
  TXMLNode CertLogin(const TXMLNode& task) const;
  // Takes the call as well, because its session id is the fallback.
  TXMLNode Logout(const TXMLNode& task, const TTaskCall& call) const;

  // Not owned; the store must outlive the handler.
  TSessionStore& FSessions;
};

class TPublicTasks : public ITaskHandler {
 public:
  TXMLNode Run(const TXMLNode& task, const TTaskCall& call) override;
  bool NeedsSession(const std::string&) const override { return false; }
};

}  // namespace olm::appserver
