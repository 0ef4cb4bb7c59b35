/*
 * Translates session tasks between XML attributes and calls to the session store. Run picks a
 * method by the action text, the method reads its attributes and calls the store, and the answer
 * is a new document named like the task. Refusals raised by the store pass through untouched and
 * become error results in the task runner.
 */
#include "standins/appserver/session_tasks.h"

#include <charconv>

#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

TXMLNode SessionResult(const TXMLNode& task, const TSession& session) {
  const TXMLNode result = NewResultFor(task);
  result.SetAttribute("SESSION_ID", std::to_string(session.Id));
  result.SetAttribute("USER_NAME", session.UserName);
  return result;
}

// The whole text must be a number in the 64-bit range: "12" gives 12, while "12x", " 12" and an
// overflowing value raise kCodeBadRequest.
int64_t ParseSessionId(const std::string& text, int64_t fallback) {
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Tested before `ec`, because from_chars reports an error for empty text too and the fallback
  // would then not be reached.
  if (text.empty()) return fallback;
  if (ec != std::errc() || end != text.data() + text.size())
    throw ETaskError(kCodeBadRequest, "SESSION_ID не является числом: " + text);
  return id;
}

}  // namespace

TXMLNode TSessionProviderTasks::Run(const TXMLNode& task, const TTaskCall& call) {
  // Actions are compared exactly, so "Login" is an unknown action.
  const std::string action = ActionOf(task);
  if (action == "check_sessions_count") return CheckSessions(task);
  if (action == "login") return Login(task);
  if (action == "crtlogin") return CertLogin(task);
  if (action == "logout") return Logout(task, call);
  // Declared as not returning, which is why no return statement follows.
  UnknownAction(task);
}

TXMLNode TSessionProviderTasks::CheckSessions(const TXMLNode& task) const {
  const TSessionCheck check =
      FSessions.Check(AttrText(task, "LOGIN"), AttrText(task, "CERTFINGERPRINT"));
  const TXMLNode result = NewResultFor(task);
  result.SetAttribute("session_already_exists", check.AlreadyExists ? "1" : "0");
  result.SetAttribute("can_overwrite_session", check.CanOverwrite ? "1" : "0");
  return result;
}

TXMLNode TSessionProviderTasks::Login(const TXMLNode& task) const {
  const TSession session = FSessions.Login(AttrText(task, "LOGIN"), AttrText(task, "PASSWORD"),
                                           AttrText(task, "NEW_PASSWORD"));
  return SessionResult(task, session);
}

TXMLNode TSessionProviderTasks::CertLogin(const TXMLNode& task) const {
  const TSession session = FSessions.CertLogin(
      AttrText(task, "LOGIN"), AttrText(task, "CERTSN"), AttrText(task, "CERTIFICATE"));
  return SessionResult(task, session);
}

// A task without "SESSION_ID" closes the session that carried the call. The answer is "ok" even
// when no such session is open, since the store ignores unknown ids.
TXMLNode TSessionProviderTasks::Logout(const TXMLNode& task, const TTaskCall& call) const {
  FSessions.Logout(ParseSessionId(AttrText(task, "SESSION_ID"), call.SessionId));
  const TXMLNode result = NewResultFor(task);
  result.SetAttribute("result", "ok");
  return result;
}

TXMLNode TPublicTasks::Run(const TXMLNode& task, const TTaskCall&) {
  if (ActionOf(task) != "verify_cert") UnknownAction(task);
  // Only the presence of the text is tested; the answer "1" does not depend on its content.
  if (AttrText(task, "cert").empty()) throw ETaskError(kCodeBadRequest, "Сертификат не передан");
  const TXMLNode result = NewResultFor(task);
  result.SetAttribute("result", "1");
  return result;
}

}  // namespace olm::appserver
