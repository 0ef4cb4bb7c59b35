// Login, session check, certificate login, logout, the trust code and the
// session that calls need.

#include "common/password_digest.h"
#include "common/strings.h"
#include "tests/standins/appserver/server_fixture.h"

namespace olm::appserver::test {
namespace {

// Checks who the server lets in and what a session then permits, reading each outcome from the
// root attributes of the answer. SetUp starts a server with one password user, one session
// reported as existing and one certificate serial; Control changes the session settings while it
// runs. Login tasks go out under session 0, and the number a login returns is what later calls
// carry. Refusals are "error:" followed by XML, and the tests compare its code: 101 for a login,
// 102 for a missing session, 103 for the trust code.
class SessionTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerConfig config;
    config.Sessions.Users["Иванов"] = "пароль";
    config.Sessions.Existing = {"иванов"};
    config.Sessions.CertUsers = {{"01AB", "petrov"}};
    StartServer(config);
  }

  // The digest is sent exactly as given, so a test can pass a malformed one. An empty newDigest
  // leaves NEW_PASSWORD out of the task altogether.
  std::string LoginAnswer(const std::string& user, const std::string& digest,
                          const std::string& newDigest = {}) {
    TFields attrs = {{"action", "login"}, {"LOGIN", user}, {"PASSWORD", digest}};
    if (!newDigest.empty()) attrs.emplace_back("NEW_PASSWORD", newDigest);
    return Process({"SESSIONPROVIDER", attrs}, 0);
  }

  std::string ResourceDescription(int64_t session) {
    return Process({"CLIENTUPDATE", {{"action", "get_resource_description"}}}, session);
  }
};

// Skips the six characters of "error:" to reach the XML. A successful answer comes back with a
// prefix, so it cannot equal a code and a failed comparison prints it.
std::string ErrorCodeOrAnswer(const std::string& answer) {
  if (answer.rfind("error:", 0) != 0) return "no error: " + answer;
  return RootAttr(answer.substr(6), "code");
}

TEST_F(SessionTest, LoginChecksTheDigestOfTheWindows1251Password) {
  // "пароль" in Windows-1251, hashed here without the client's routine.
  const std::string digest = "ver3:" + UpperCaseAscii(Md5Lower("\xEF\xE0\xF0\xEE\xEB\xFC"));
  const std::string answer = LoginAnswer("ИВАНОВ", digest);
  // The identifier must exceed 4294967296, so a client that kept it in 32 bits would lose part of
  // it.
  EXPECT_GT(std::stoll(RootAttr(answer, "SESSION_ID")), int64_t{1} << 32) << answer;
  // The user name matches in any letter case, but one capital letter in the password changes the
  // digest.
  EXPECT_EQ(ErrorCodeOrAnswer(LoginAnswer("Иванов", PasswordDigest("Пароль"))), "101");
  EXPECT_EQ(ErrorCodeOrAnswer(LoginAnswer("Иванов", "ver3:" + Md5Lower("\xEF\xE0\xF0\xEE\xEB\xFC"))), "101")
      << "the hexadecimal digits must be upper case";
  EXPECT_EQ(ErrorCodeOrAnswer(LoginAnswer("сидоров", PasswordDigest(""))), "101");
}

TEST_F(SessionTest, SessionsGetDistinctIdentifiers) {
  EXPECT_NE(LoginNobody(), LoginNobody());
}

TEST_F(SessionTest, NewPasswordReplacesTheOldOne) {
  // One call proves the old password and sets the new one; the checks below mean nothing unless it
  // succeeded.
  ASSERT_EQ(RootAttr(LoginAnswer("Иванов", PasswordDigest("пароль"), PasswordDigest("новый")), "USER_NAME"), "Иванов");
  EXPECT_EQ(ErrorCodeOrAnswer(LoginAnswer("Иванов", PasswordDigest("пароль"))), "101");
  EXPECT_EQ(RootAttr(LoginAnswer("Иванов", PasswordDigest("новый")), "USER_NAME"), "Иванов");
}

TEST_F(SessionTest, SessionCheckReportsConfiguredSessionsAndOverwritePermission) {
  struct TCase {
    std::string Login, Fingerprint;
    bool CanOverwrite;
    std::string Exists;
  };
  // Either the login or the fingerprint can name the existing session; "nobody" and a pair of
  // empty values name none.
  for (const TCase& c : {TCase{"ИВАНОВ", "", true, "1"}, TCase{"ИВАНОВ", "", false, "1"},
                         TCase{"nobody", "", true, "0"}, TCase{"", "иванов", true, "1"},
                         TCase{"", "", true, "0"}}) {
    SCOPED_TRACE(c.Login + "/" + c.Fingerprint);
    Control({{"sessions", {{"can_overwrite", c.CanOverwrite}}}});
    const std::string answer = Process(
        {"SESSIONPROVIDER", {{"action", "check_sessions_count"}, {"LOGIN", c.Login}, {"CERTFINGERPRINT", c.Fingerprint}}}, 0);
    EXPECT_EQ(RootAttr(answer, "session_already_exists"), c.Exists) << answer;
    EXPECT_EQ(RootAttr(answer, "can_overwrite_session"), c.CanOverwrite ? "1" : "0");
  }
}

TEST_F(SessionTest, CertificateLoginUsesTheUserOfTheSerial) {
  EXPECT_EQ(Process({"PUBLIC", {{"action", "verify_cert"}, {"signFormat", "0"}, {"cert", "MIIB"}}}, 0).rfind("error:", 0),
            std::string::npos);
  EXPECT_EQ(ErrorCodeOrAnswer(Process({"PUBLIC", {{"action", "verify_cert"}, {"signFormat", "0"}, {"cert", ""}}}, 0)), "100");
  auto certLogin = [&](const std::string& serial, const std::string& certificate) {
    // LOGIN is empty, so the user name can only come from the serial: 01AB gives petrov.
    return Process({"SESSIONPROVIDER",
                    {{"action", "crtlogin"}, {"LOGIN", ""}, {"KEYPHRASE", "k"}, {"SIGNEDPHRASE", "s"},
                     {"CERTSN", serial}, {"CERTISSUERSN", "i"}, {"CERTIFICATE", certificate}, {"BUDGET_ID", "0"}}},
                   0);
  };
  const std::string answer = certLogin("01AB", "MIIB");
  EXPECT_EQ(RootAttr(answer, "USER_NAME"), "petrov") << answer;
  EXPECT_FALSE(RootAttr(answer, "SESSION_ID").empty());
  EXPECT_EQ(ErrorCodeOrAnswer(certLogin("FFFF", "MIIB")), "101");
  // A known serial is not enough without a certificate.
  EXPECT_EQ(ErrorCodeOrAnswer(certLogin("01AB", "")), "101");
}

TEST_F(SessionTest, CallsNeedAnOpenSessionUntilLogout) {
  EXPECT_EQ(ErrorCodeOrAnswer(ResourceDescription(0)), "102");
  const int64_t session = LoginNobody();
  EXPECT_EQ(ResourceDescription(session).rfind("error:", 0), std::string::npos);
  Process({"SESSIONPROVIDER", {{"action", "logout"}, {"SESSION_ID", std::to_string(session)}}}, session);
  EXPECT_EQ(ErrorCodeOrAnswer(ResourceDescription(session)), "102");
  EXPECT_EQ(ErrorCodeOrAnswer(Call("job_get_status", session, {{"job_id", "1"}})), "102");
  // Once sessions are not required, the same call with session 0 that failed above succeeds.
  Control({{"sessions", {{"require", false}}}});
  EXPECT_EQ(ResourceDescription(0).rfind("error:", 0), std::string::npos);
}

TEST_F(SessionTest, TrustCodeCoversNameAndIdentifyingAttributesOnly) {
  const int64_t session = LoginNobody();
  // The code is taken over the task name and the values of action, ID, VERSION and ref_name,
  // giving "TESTecho423R"; timeout does not enter it.
  TTask task{"TEST", {{"action", "echo"}, {"ID", "42"}, {"VERSION", "3"}, {"ref_name", "R"}, {"timeout", "1000"}}};
  EXPECT_EQ(Process(task, session).rfind("error:", 0), std::string::npos);

  std::string xml = task.Xml();
  const std::string good = "TRUST_CODE=\"" + Md5Lower("TESTecho423R") + "\"";
  ASSERT_NE(xml.find(good), std::string::npos) << xml;
  // This code leaves out the VERSION value 3, so its refusal shows that VERSION is covered.
  xml.replace(xml.find(good), good.size(), "TRUST_CODE=\"" + Md5Lower("TESTecho42R") + "\"");
  EXPECT_EQ(ErrorCodeOrAnswer(Call("job_process", session, {{"task", xml}})), "103");

  task.Trust = false;
  EXPECT_EQ(ErrorCodeOrAnswer(Process(task, session)), "103");
}

}  // namespace
}  // namespace olm::appserver::test
