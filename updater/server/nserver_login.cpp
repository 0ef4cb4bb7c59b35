// Login, the session check and the sending of the session's own tasks.

#include <cstdio>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/message_box.h"
#include "common/password_digest.h"
#include "common/strings.h"
#include "platform/exception.h"
#include "updater/server/http/http_params.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_job.h"
#include "updater/server/nserver_task.h"
#include "updater/server/server_error.h"

namespace olm {

namespace {

constexpr char kSessionProvider[] = "SESSIONPROVIDER";

constexpr char kSessionExistsText[] =
    "Для пользователя с %s '%s' уже существует открытая сессия. Вход в систему невозможен.";
constexpr char kSessionOverwriteText[] =
    "Для пользователя с %s '%s' уже существует открытая сессия, которая будет закрыта в "
    "случае создания новой. Продолжить с закрытием старой сессии?";

// One of the two session-check texts with the kind of subject and the subject.
std::string SessionText(const char* pattern, const std::string& kind, const std::string& subject) {
  // With a null buffer and size 0 snprintf writes nothing and returns the length in bytes without
  // the terminating null. The second call needs one byte more for that null, and the resize then
  // drops it: a length of 120 gives a 121-byte buffer and a 120-byte string.
  const int size = std::snprintf(nullptr, 0, pattern, kind.c_str(), subject.c_str());
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, kind.c_str(), subject.c_str());
  text.resize(static_cast<std::size_t>(size));
  return text;
}

TXMLNode SessionTask(const char* action) {
  TXMLNode task = NewXMLRoot(kSessionProvider);
  task.SetAttribute("action", action);
  return task;
}

std::string ResultAttr(const TXMLNode& root, std::string_view name) {
  return GetAttrDef(root, name, TVariant()).ToString();
}

}  // namespace

std::string TNServer::ExecSessionTask(const TXMLNode& task) {
  return GetNServerTaskIntf(this, task)->Exec();
}

// Stands between Connect and the login task in both ways of logging in. A normal return lets the
// login go on; a refusal leaves as ENError and a declined question as EAbort, and the caller's
// catch block then disconnects. An empty login marks a certificate login and selects the word for
// it in the texts.
void TNServer::CheckSessions(const std::string& login, const std::string& subject,
                             const std::string& certFingerPrint) {
  TXMLNode task = SessionTask("check_sessions_count");
  task.SetAttribute("LOGIN", login);
  task.SetAttribute("CERTFINGERPRINT", certFingerPrint);
  const TXMLNode result = ParseXMLRoot(ExecSessionTask(task));
  if (ResultAttr(result, "session_already_exists") != "1") return;
  const std::string kind = login.empty() ? "сертификатом" : "логином";
  // Just the value "0" refuses outright; any other value leads to the question below.
  if (ResultAttr(result, "can_overwrite_session") == "0") {
    ENError error(SessionText(kSessionExistsText, kind, subject));
    LogError(error);
    throw error;
  }
  const int answer = AppMessageBox(SessionText(kSessionOverwriteText, kind, subject),
                                   mb::YESNO | mb::ICONQUESTION);
  if (answer != mb::IDYES) throw EAbort();
}

void TNServer::Open(const std::string& userName, const std::string& password, int64_t budgetID,
                    TDateTime workDate) {
  // The empty new password keeps NEW_PASSWORD out of the login task.
  Open(userName, password, std::string(), budgetID, workDate);
}

void TNServer::Open(const std::string& userName, const std::string& password,
                    const std::string& newPassword, int64_t budgetID, TDateTime workDate) {
  // Stays outside the try block: an exception from this check must not reach the catch block,
  // which would clear the session ID and disconnect a session that is already open.
  CheckInactive();
  if (!Initialized()) Init();
  try {
    FIntf->Connect(userName, false);
    CheckSessions(userName, userName, "");
    TXMLNode task = SessionTask("login");
    task.SetAttribute("LOGIN", userName);
    task.SetAttribute("PASSWORD", PasswordDigest(password));
    if (!newPassword.empty()) task.SetAttribute("NEW_PASSWORD", PasswordDigest(newPassword));
    task.SetAttribute("BUDGET_ID", std::to_string(budgetID));
    task.SetAttribute("CURDATE", DateTimeToParamText(workDate));
    const TXMLNode result = ParseXMLRoot(ExecSessionTask(task));
    FSessionID = TVariant(ResultAttr(result, "SESSION_ID")).ToInt64();
    FUserName = userName;
    FBudget_ID = budgetID;
    FWorkDate = workDate;
    FIntf->SetSessionID(FSessionID);
    // Set last, after the session ID has been handed to FIntf, so that an exception in an earlier
    // step does not leave the object marked active.
    FActive = true;
  } catch (...) {
    // Reached also when the user declines to close the old session. The bare throw passes the
    // original exception on, so EAbort stays a silent abort for the caller.
    FActive = false;
    FSessionID = 0;
    FIntf->Disconnect();
    throw;
  }
}

void TNServer::OpenCert(const std::string& userName, const std::string& keyPhrase,
                        const std::string& signedPhrase, const std::string& certSN,
                        const std::string& certIssuerSN, const std::string& certFingerPrint,
                        const std::string& certEncodedBlob, int64_t budgetID, TDateTime workDate) {
  CheckInactive();
  if (!Initialized()) Init();
  try {
    FIntf->Connect(userName, true);
    TXMLNode verify = NewXMLRoot("PUBLIC");
    verify.SetAttribute("action", "verify_cert");
    verify.SetAttribute("signFormat", "0");
    verify.SetAttribute("cert", certEncodedBlob);
    // The returned text is not used; an exception is what stops the login here. Coming first, it
    // keeps the user from being asked about an old session for a certificate that was refused.
    ExecSessionTask(verify);
    CheckSessions("", certSN, certFingerPrint);
    TXMLNode task = SessionTask("crtlogin");
    task.SetAttribute("LOGIN", userName);
    task.SetAttribute("KEYPHRASE", keyPhrase);
    task.SetAttribute("SIGNEDPHRASE", signedPhrase);
    task.SetAttribute("CERTSN", certSN);
    task.SetAttribute("CERTISSUERSN", certIssuerSN);
    task.SetAttribute("CERTIFICATE", certEncodedBlob);
    task.SetAttribute("BUDGET_ID", std::to_string(budgetID));
    task.SetAttribute("CURDATE", DateTimeToParamText(workDate));
    const TXMLNode result = ParseXMLRoot(ExecSessionTask(task));
    FSessionID = TVariant(ResultAttr(result, "SESSION_ID")).ToInt64();
    // Unlike in Open, the name is taken from the server's answer; the userName argument is just
    // sent along.
    FUserName = ResultAttr(result, "USER_NAME");
    FBudget_ID = budgetID;
    FWorkDate = workDate;
    FIntf->SetSessionID(FSessionID);
    FActive = true;
  } catch (...) {
    FActive = false;
    FSessionID = 0;
    FIntf->Disconnect();
    throw;
  }
}

}  // namespace olm
