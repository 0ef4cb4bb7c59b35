/*
 * Checks a TNServer session from Init to Done: opening it by password, by certificate or
 * anonymously, the question about a user's other session, closing, metadata and fetches, and the
 * helpers that decode answers. The fixture starts an application server in the process,
 * initialises FServer with its URL and answers message boxes from FAnswer. Tests then compare the
 * server's log, action by action, with the state the client reports. The plain TEST cases need no
 * server. The message box handler, the ini file name and the default server are process-wide, so
 * whoever changes them restores them.
 */
#include "updater/server/nserver.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/errors.h"
#include "common/message_box.h"
#include "common/password_digest.h"
#include "platform/exception.h"
#include "standins/appserver/app_server.h"
#include "tests/support/raised.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/support/scripted_ui.h"
#include "updater/server/connection/connection_params.h"
#include "updater/server/http/http_connection.h"

namespace olm {
namespace {

TIniFile IniFromText(const std::string& text) {
  TIniFile ini;
  ini.LoadFromText(text);
  return ini;
}

// One message box the session tried to show, kept for comparing its text and buttons.
struct TQuestion {
  std::string Text;
  uint32_t Flags = 0;
};

// A session over HTTP against the stand-in server in this process, with the users
// "nobody" and "ivanov" (password "secret"). Questions to the user are answered
// with FAnswer and recorded.
class NServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogFolder();
    appserver::TServerConfig config;
    // Only this user is added; "nobody" is already there in the default configuration.
    config.Sessions.Users["ivanov"] = "secret";
    FAppServer = std::make_unique<appserver::TAppServer>(config);
    FAppServer->Start();
    // The handler captures the fixture, so TearDown has to remove it. It reads FAnswer when a
    // question comes, so a test may set the answer at a later point than this.
    SetAppMessageBoxHandler([this](const std::string&, const std::string& text, uint32_t flags) {
      FQuestions.push_back({text, flags});
      return FAnswer;
    });
    // Held in a named local because Init takes a pointer.
    const TIniFile ini = ConnectionIni();
    FServer.Init(&ini);
  }

  void TearDown() override { SetAppMessageBoxHandler({}); }

  // serverKeys becomes the body of the [SERVER] section; the URL always points at this fixture's
  // server.
  TIniFile ConnectionIni(const std::string& serverKeys = "ServerMode=HTTP") const {
    return IniFromText("[SERVER]\n" + serverKeys + "\n[HTTP]\nURL=" + FAppServer->Url() + "\n");
  }

  std::vector<nlohmann::json> Records() const {
    const nlohmann::json records = FAppServer->State().Log.Records();
    return {records.begin(), records.end()};
  }
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const auto& record : Records()) actions.push_back(record["action"].get<std::string>());
    return actions;
  }
  // Needs at least one logged request, since back() on an empty vector is undefined.
  std::string LastTask() const { return Records().back()["task"].get<std::string>(); }

  void ConfigureSessions(const nlohmann::json& json) {
    // Changes the rules of the running server, so a test can call it after SetUp and before Open.
    FAppServer->State().Sessions.Configure(json);
  }

  int64_t TransportSessionID() const {
    // The static cast is not checked at run time: it relies on the ini text choosing HTTP.
    return std::static_pointer_cast<TfxHTTPConnection>(FServer.Intf())->SessionID();
  }

  // Logged out is not the same as uninitialised: the session can be opened again without Init. The
  // identifier must be gone from both the session and its transport, or later requests would still
  // carry it.
  void ExpectLoggedOut() const {
    EXPECT_FALSE(FServer.Active());
    EXPECT_TRUE(FServer.Initialized());
    EXPECT_EQ(FServer.SessionID(), 0);
    EXPECT_EQ(TransportSessionID(), 0);
  }

  std::unique_ptr<appserver::TAppServer> FAppServer;
  TNServer FServer;
  std::vector<TQuestion> FQuestions;
  int FAnswer = mb::IDYES;
};

TEST_F(NServerTest, AnonymousSessionOpensOnceAndLogsOutOnClose) {
  FServer.OpenNoBody();
  ASSERT_TRUE(FServer.Active());
  EXPECT_EQ(FServer.UserName(), "nobody");
  EXPECT_EQ(FServer.Budget_ID(), 0);
  const int64_t session = FServer.SessionID();
  EXPECT_GT(session, int64_t{1} << 32);  // the whole 64-bit identifier is kept
  EXPECT_EQ(TransportSessionID(), session);
  // Opening takes two requests: the check for other sessions, then the login itself.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"check_sessions_count", "login"}));
  EXPECT_NE(LastTask().find("CURDATE=\""), std::string::npos);

  FServer.OpenNoBody();  // already the anonymous session: nothing is sent
  EXPECT_EQ(Records().size(), 2u);

  FServer.Close(true);
  ExpectLoggedOut();
  EXPECT_EQ(Actions().back(), "logout");
  // The identifier was saved before Close, because SessionID() is 0 by now; the logout must name
  // the session it ends.
  EXPECT_NE(LastTask().find("SESSION_ID=\"" + std::to_string(session) + "\""), std::string::npos);
  // The server has forgotten the session too, so it was ended on both sides.
  EXPECT_FALSE(FAppServer->State().Sessions.Find(session).has_value());
  EXPECT_EQ(FServer.InteractiveLockCount(), 0);

  FServer.Close(true);  // no session: nothing is sent
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(NServerTest, OpenNoBodyReplacesAnotherUsersSession) {
  FServer.Open("ivanov", "secret", 7, TDateTime(45000.0));
  const int64_t first = FServer.SessionID();
  FServer.OpenNoBody();
  EXPECT_EQ(FServer.UserName(), "nobody");
  // A new identifier shows a real second login, not a change of name on the old session.
  EXPECT_NE(FServer.SessionID(), first);
  EXPECT_FALSE(FAppServer->State().Sessions.Find(first).has_value());
  // The old session is logged out before the check for the new user begins.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"check_sessions_count", "login", "logout",
                                                 "check_sessions_count", "login"}));
}

TEST_F(NServerTest, PasswordLogin) {
  FServer.Open("ivanov", "secret", 12, TDateTime(45000.5));
  ASSERT_TRUE(FServer.Active());
  EXPECT_EQ(FServer.UserName(), "ivanov");
  EXPECT_EQ(FServer.Budget_ID(), 12);
  EXPECT_EQ(FServer.WorkDate(), TDateTime(45000.5));
  const std::string task = LastTask();
  // This Open overload has no new password, and the attribute must then be left out entirely.
  EXPECT_EQ(task.find("NEW_PASSWORD"), std::string::npos) << task;
  EXPECT_NE(task.find("BUDGET_ID=\"12\""), std::string::npos) << task;
  // 45000.5 counts days from 1899-12-30: 45000 is 15 March 2023 and the half day is noon.
  EXPECT_NE(task.find("CURDATE=\"2023-03-15T12:00:00.000\""), std::string::npos) << task;
  // A second Open on an active session raises, even with the right password.
  EXPECT_THROW(FServer.Open("ivanov", "secret", 0, TDateTime()), Exception);
}

TEST_F(NServerTest, TaskAnsweredWithAStartedJobIsWaitedFor) {
  FServer.OpenNoBody();
  // Set after the login. The rule names the task alone, with no action after a slash.
  FAppServer->State().Jobs.Configure({{"background", {"DATASETFETCH"}}, {"polls", 1}});
  TVariant header;
  TVariant deleted;
  bool finished = false;
  double dataVersion = 0;
  int32_t recordCount = 0;
  FServer.Fetch("BUDGETS", TVariant(), TVariant(), TVariant(), TVariant(), TVariant(), 0,
                TVariant(), header, finished, dataVersion, recordCount, deleted);
  // The count comes from the fetched result, so a job's answer is decoded like an immediate one.
  EXPECT_EQ(recordCount, 3);
  const std::vector<nlohmann::json> records = Records();
  // The last three records are the whole exchange: the start, one status poll and the fetch.
  EXPECT_EQ(records[records.size() - 3]["answer"], "job started:1");
  EXPECT_EQ(records[records.size() - 2]["method"], "job_get_status");
  EXPECT_EQ(records.back()["method"], "job_fetch");
}

TEST_F(NServerTest, ErrorResultOfAStatusPollIsRaised) {
  // Here the login itself becomes a server job. Its poll needs a session, which only the finished
  // login would give.
  FAppServer->State().Jobs.Configure({{"background", {"SESSIONPROVIDER/login"}}, {"polls", 1}});
  // The stand-in answers a status poll without a session with its error result.
  EXPECT_THROW(FServer.OpenNoBody(), ENError);
  // A login that fails halfway must leave neither an identifier nor an active session behind.
  ExpectLoggedOut();
}

TEST_F(NServerTest, WrongPasswordLeavesTheSessionClosed) {
  EXPECT_THROW(FServer.Open("ivanov", "wrong", 0, TDateTime()), ENError);
  ExpectLoggedOut();
  FServer.Open("ivanov", "secret", 0, TDateTime());  // the session is usable afterwards
  EXPECT_TRUE(FServer.Active());
}

TEST_F(NServerTest, NewPasswordIsSentOnlyWhenGiven) {
  // The third argument of this overload is the new password.
  FServer.Open("ivanov", "secret", "renewed", 0, TDateTime());
  EXPECT_NE(LastTask().find("NEW_PASSWORD"), std::string::npos);
  FServer.Close(true);
  // The old password is refused now, which shows that the server took the new one.
  EXPECT_THROW(FServer.Open("ivanov", "secret", 0, TDateTime()), ENError);
  FServer.Open("ivanov", "renewed", 0, TDateTime());
  EXPECT_TRUE(FServer.Active());
}

// CanOverwrite is what the server allows and Answer what the user would say; Asked and Opens are
// the expected outcomes.
struct TExistingCase {
  const char* Name;
  bool CanOverwrite;
  int Answer;
  bool Asked;
  bool Opens;
};

// Takes the fixture's server and message box handler and adds a TExistingCase to each run.
class NServerExistingSessionTest : public NServerTest,
                                   public ::testing::WithParamInterface<TExistingCase> {};

TEST_P(NServerExistingSessionTest, ChecksTheUsersOtherSession) {
  const TExistingCase& c = GetParam();
  // "existing" lists the logins for which the server reports a session already open.
  ConfigureSessions({{"existing", {"ivanov"}}, {"can_overwrite", c.CanOverwrite}});
  FAnswer = c.Answer;
  // Kept as a callable so that each branch can check the same call in its own way.
  const auto open = [this] { FServer.Open("ivanov", "secret", 0, TDateTime()); };
  if (c.Opens) {
    open();
    EXPECT_TRUE(FServer.Active());
  } else if (!c.CanOverwrite) {
    // Without permission to overwrite the user is not asked: the refusal is an error whose text
    // names the login.
    EXPECT_EQ(test::RaisedText<ENError>(open),
              "Для пользователя с логином 'ivanov' уже существует открытая сессия. "
              "Вход в систему невозможен.");
  } else {
    // The user's No ends the operation with EAbort and not with an ENError.
    EXPECT_THROW(open(), EAbort);
  }
  if (!c.Opens) {
    ExpectLoggedOut();
    // Refused after the check alone: the login request was not sent.
    EXPECT_EQ(Actions(), std::vector<std::string>{"check_sessions_count"});
  }
  // ASSERT, because FQuestions[0] is read below.
  ASSERT_EQ(FQuestions.size(), c.Asked ? 1u : 0u);
  if (c.Asked) {
    EXPECT_EQ(FQuestions[0].Text,
              "Для пользователя с логином 'ivanov' уже существует открытая сессия, которая "
              "будет закрыта в случае создания новой. Продолжить с закрытием старой сессии?");
    EXPECT_EQ(FQuestions[0].Flags, mb::YESNO | mb::ICONQUESTION);
  }
}

// NoOverwrite is given the answer Yes on purpose: the login has to stay refused without that
// answer being asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, NServerExistingSessionTest,
    ::testing::Values(TExistingCase{"NoOverwrite", false, mb::IDYES, false, false},
                      TExistingCase{"UserSaysYes", true, mb::IDYES, true, true},
                      TExistingCase{"UserSaysNo", true, mb::IDNO, true, false}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST_F(NServerTest, CertificateLoginNamesTheCertificateInTheSessionCheck) {
  // The server finds the user by "SN-1" and the open session by "FP-1", which are the fourth and
  // sixth arguments of OpenCert.
  ConfigureSessions({{"cert_users", {{"SN-1", "petrov"}}}, {"existing", {"FP-1"}}});
  FAnswer = mb::IDYES;
  FServer.OpenCert("", "phrase", "signed", "SN-1", "ISSUER", "FP-1", "BLOB", 3, TDateTime());
  ASSERT_TRUE(FServer.Active());
  // The login passed in is empty, so the name can only have come from the server.
  EXPECT_EQ(FServer.UserName(), "petrov");
  // The certificate is verified first; the session check and the login follow only after that.
  EXPECT_EQ(Actions(),
            (std::vector<std::string>{"verify_cert", "check_sessions_count", "crtlogin"}));
  ASSERT_EQ(FQuestions.size(), 1u);
  EXPECT_NE(FQuestions[0].Text.find("с сертификатом 'SN-1'"), std::string::npos);
}

TEST_F(NServerTest, FailedCertificateCheckStopsTheLogin) {
  // No certificate is configured in this test, so "SN-1" is unknown to the server.
  EXPECT_THROW(FServer.OpenCert("", "", "", "SN-1", "", "FP-1", "", 0, TDateTime()), ENError);
  ExpectLoggedOut();
  // Neither the session check nor the login was sent after the failed verification.
  EXPECT_EQ(Actions(), std::vector<std::string>{"verify_cert"});
}

TEST_F(NServerTest, FailedLogoutIsLoggedAndRaisedOnlyOnRequest) {
  // Close(false) keeps the failure to itself, Close(true) raises it; the session opened for each
  // round must end either way.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise);
    FServer.Open("ivanov", "secret", 0, TDateTime());
    appserver::TFaultRule status;
    status.Kind = appserver::EFaultKind::HttpStatus;
    status.Status = 500;
    // The rule is set after Open, so only the logout meets status 500.
    FAppServer->State().Faults.Replace({status});
    if (raise) {
      // The transport error reaches the caller through the job's error result.
      try {
        FServer.Close(true);
        ADD_FAILURE() << "nothing raised";
      } catch (const ENError& error) {
        // The standard reason phrase of HTTP status 500 becomes the text of the error.
        EXPECT_EQ(ExceptionText(error), "Internal Server Error");
      }
    } else {
      EXPECT_NO_THROW(FServer.Close(false));
    }
    // Cleared so that the next round can log in.
    FAppServer->State().Faults.Clear();
    // The client drops its session even though the server did not confirm the logout.
    ExpectLoggedOut();
    EXPECT_EQ(FServer.InteractiveLockCount(), 0);
    EXPECT_NE(test::ReadFile(BootLogFileName()).find(kLogoutErrorText), std::string::npos);
  }
}

TEST_F(NServerTest, StateChecksRaiseTheirTexts) {
  // Never given Init, unlike FServer, which SetUp has initialised.
  TNServer fresh;
  EXPECT_EQ(fresh.ConnectionMode(), "");
  EXPECT_EQ(test::RaisedText<Exception>([&] { fresh.CheckInit(); }), kNotInitializedText);
  EXPECT_EQ(test::RaisedText<Exception>([&] { fresh.CheckActive(); }), kNotActiveText);
  // Passes without raising: a session that was never initialised counts as inactive.
  fresh.CheckInactive();

  EXPECT_EQ(FServer.ConnectionMode(), "HTTP");
  FServer.CheckInit();
  FServer.OpenNoBody();
  FServer.CheckActive();
  EXPECT_EQ(test::RaisedText<Exception>([&] { FServer.CheckInactive(); }), kAlreadyActiveText);
  // The server has no user "x", yet the text is about the active session, so the state is checked
  // before a login is tried.
  EXPECT_EQ(test::RaisedText<Exception>([&] { FServer.Open("x", "", 0, TDateTime()); }),
            kAlreadyActiveText);
  // Done ends the open session on the server as well, then takes back Init.
  FServer.Done();
  EXPECT_FALSE(FServer.Initialized());
  EXPECT_FALSE(FServer.Active());
  EXPECT_EQ(Actions().back(), "logout");
}

TEST_F(NServerTest, InitReplacesAnOpenSession) {
  FServer.OpenNoBody();
  const int64_t session = FServer.SessionID();
  const TIniFile ini = ConnectionIni();
  // Init on an open session must not abandon it: the old identifier has to be gone from the server
  // afterwards.
  FServer.Init(&ini);
  EXPECT_FALSE(FServer.Active());
  EXPECT_TRUE(FServer.Initialized());
  EXPECT_FALSE(FAppServer->State().Sessions.Find(session).has_value());
}

TEST_F(NServerTest, ImplicitInitReadsTheConnectionFile) {
  test::TTempDir dir;
  // The mode is in lower case and ServerCompression is left out, so the checks below cover case
  // and default as well.
  test::WriteFile(dir / "Olm2Clnt.ini",
                  "[SERVER]\r\nServerMode=http\r\nClientCompression=FALSE\r\n"
                  "[HTTP]\r\nURL=" +
                      FAppServer->Url() + "\r\n");
  struct TIniFileNameGuard {
    // A destructor restores the name even when an ASSERT leaves the test early. The guard is
    // declared after `dir`, so it runs before the directory goes.
    const std::string Saved = AppIdentity().IniFileName;
    ~TIniFileNameGuard() {
      AppIdentity().IniFileName = Saved;
      ResetConnectionParams();
    }
  } guard;
  AppIdentity().IniFileName = (dir / "Olm2Clnt.ini").string();
  // Makes the next use read the parameters again, now under the new file name.
  ResetConnectionParams();
  TNServer server;
  // No Init is called: opening the session reads the connection file by itself.
  server.OpenNoBody();
  EXPECT_TRUE(server.Active());
  EXPECT_FALSE(server.ClientCompression());
  EXPECT_TRUE(server.ServerCompression());
  EXPECT_EQ(Records().back()["shape"], "form");  // an uncompressed task travels as a form
  // The missing ServerCompression key means true, and the task asks for a compressed result.
  EXPECT_NE(LastTask().find("zip_result=\"1\""), std::string::npos);
}

TEST_F(NServerTest, InteractiveLockIsTakenOnlyWhenFree) {
  EXPECT_TRUE(FServer.AcquireInteractive());
  // The lock does not nest: the refused attempt adds nothing to the count, so the single release
  // below frees it.
  EXPECT_FALSE(FServer.AcquireInteractive());
  FServer.EnableInteractive();
  EXPECT_TRUE(FServer.AcquireInteractive());
  FServer.EnableInteractive();
  EXPECT_EQ(FServer.InteractiveLockCount(), 0);
}

TEST_F(NServerTest, MetadataOfAProvider) {
  FServer.OpenNoBody();
  const TNServerMetadata metadata = FServer.GetMetadata("BUDGETS");
  // The size is asserted first because fields are read by index up to 3.
  ASSERT_EQ(metadata.Fields.size(), 4u);
  EXPECT_EQ(metadata.Fields[1].Name, "NAME");
  EXPECT_EQ(metadata.Fields[1].DataType, TNDataType::dtString);
  EXPECT_EQ(metadata.Fields[1].Length, 100);
  EXPECT_EQ(metadata.Fields[3].DataType, TNDataType::dtCurrency);
  EXPECT_EQ(metadata.Fields[3].Scale, 2);
  EXPECT_EQ(metadata.Header.size(), 2u);
  ASSERT_EQ(metadata.Params.size(), 1u);
  EXPECT_EQ(metadata.Params[0].Name, "YEAR");
}

TEST(NServerDataTest, MetadataFromTheArrayForm) {
  // Builds one section as four parallel arrays: types, names, lengths and scales, with one
  // position for each field.
  const auto list = [](TVariantArray types, TVariantArray names, TVariantArray lengths,
                       TVariantArray scales) {
    return TVariant(TVariantArray{TVariant(std::move(types)), TVariant(std::move(names)),
                                  TVariant(std::move(lengths)), TVariant(std::move(scales))});
  };
  // The three sections are fields, header and parameters, in that order. SUM sits at index 1
  // throughout: type code 3, length 0, scale 2.
  const TVariant data(TVariantArray{list({2, 3}, {"ID", "SUM"}, {0, 0}, {0, 2}),
                                    list({}, {}, {}, {}), list({0}, {"Q"}, {10}, {0})});
  const TNServerMetadata metadata = DecodeMetadata(data);
  ASSERT_EQ(metadata.Fields.size(), 2u);
  EXPECT_EQ(metadata.Fields[1].Name, "SUM");
  EXPECT_EQ(metadata.Fields[1].DataType, TNDataType::dtCurrency);
  EXPECT_EQ(metadata.Fields[1].Scale, 2);
  EXPECT_TRUE(metadata.Header.empty());
  ASSERT_EQ(metadata.Params.size(), 1u);
  EXPECT_EQ(metadata.Params[0].Length, 10);
  // An outer array without its sections is a conversion error, not empty metadata.
  EXPECT_THROW(DecodeMetadata(TVariant(TVariantArray{})), EConvertError);
}

TEST_F(NServerTest, FetchDecodesRowsHeaderAndDeletedRecords) {
  FServer.OpenNoBody();
  TVariant header;
  TVariant deleted;
  bool finished = false;
  // Goes both ways: 3 is sent as the version the client has, and the call leaves the server's 5 in
  // it.
  double dataVersion = 3;
  int32_t recordCount = 0;
  const TVariant rows = FServer.Fetch("BUDGETS", TVariant(TVariantArray{"YEAR"}),
                                      TVariant(TVariantArray{"2024"}), TVariant(), TVariant(),
                                      TVariant(), 0, TVariant(TVariantArray{"TOTAL", "TITLE"}),
                                      header, finished, dataVersion, recordCount, deleted);
  EXPECT_EQ(recordCount, 2);
  EXPECT_TRUE(finished);
  EXPECT_EQ(dataVersion, 5.0);
  // The grid is stored by column: the outer index is the field, the inner one the row.
  ASSERT_EQ(rows.AsArray().size(), 4u);  // fields
  const TVariantArray& names = rows.AsArray()[1].AsArray();
  ASSERT_EQ(names.size(), 2u);  // rows
  // The value contains the cell separator, so it also shows that an escaped ";" does not split a
  // cell.
  EXPECT_EQ(names[1].ToString(), "Бюджет района; сельский");
  // The header values come back in the order of the requested names, TOTAL and then TITLE.
  EXPECT_EQ(header, TVariant(TVariantArray{"1760000.50", "Бюджеты"}));
  EXPECT_EQ(deleted, TVariant(TVariantArray{"7"}));
  EXPECT_NE(LastTask().find("dataVersion=\"3\""), std::string::npos);

  dataVersion = 5;
  FServer.Fetch("BUDGETS", TVariant(), TVariant(), TVariant(TVariantArray{"NAME"}), TVariant(),
                TVariant(), 1, TVariant(), header, finished, dataVersion, recordCount, deleted);
  // The flag was true after the first fetch, so false here shows that the call writes it again.
  EXPECT_FALSE(finished);
  EXPECT_EQ(recordCount, 3);
  // No deleted records give an empty array, not a null.
  EXPECT_EQ(deleted, TVariant(TVariantArray{}));
  // The parameter names were passed as null and travel as the word for an empty array.
  EXPECT_NE(LastTask().find("paramNames=\"emptyArray\""), std::string::npos);
}

TEST(NServerDataTest, EncodeVarArray) {
  struct TCase {
    TVariant Value;
    std::string Expected;
  };
  // A null and an empty array share one word, while an array holding one empty string gives empty
  // text, so the two can be told apart. A backslash goes before a separator, a line feed or
  // another backslash.
  const TCase cases[] = {
      {TVariant(), "emptyArray"},
      {TVariant(TVariantArray{}), "emptyArray"},
      {TVariant(TVariantArray{"a;b", "c"}), "a\\;b;c"},
      {TVariant(TVariantArray{"x\\y", "l\nm", 12}), "x\\\\y;l\\\nm;12"},
      {TVariant(TVariantArray{""}), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(EncodeVarArray(c.Value), c.Expected) << c.Expected;
}

TEST(NServerDataTest, DecodeFetchData) {
  // Two columns and two rows: the text reads as row "a", "b" and row "c;d", "e\". The result is
  // turned by column, so "a" and "c;d" come together. Both \r\n and \n end a row.
  const TVariant grid = DecodeFetchData("a;b\r\nc\\;d;e\\\\\n", 2, 2, false);
  EXPECT_EQ(grid, TVariant(TVariantArray{TVariant(TVariantArray{"a", "c;d"}),
                                         TVariant(TVariantArray{"b", "e\\"})}));
  // Characters after the last separator are not stored; missing cells stay empty.
  EXPECT_EQ(DecodeFetchData("x;y;tail", 3, 0, true), TVariant(TVariantArray{"x", "y", ""}));
  EXPECT_EQ(DecodeFetchData("", 2, 0, true), TVariant(TVariantArray{"", ""}));
  // Three cells for two places raise an error instead of being cut off.
  EXPECT_THROW(DecodeFetchData("a;b;c;", 2, 0, true), EConvertError);
  // Counts the answer announces are checked before the grid is made.
  // A grid may be as large as its text, or a small one left empty.
  const auto withoutText = static_cast<int32_t>(kFetchCellsWithoutText);
  // Nearly ten thousand million cells, more than 32 bits can count, so the product has to be
  // computed in a wider type.
  EXPECT_THROW(DecodeFetchData("", 99999, 99999, false), EConvertError);
  EXPECT_THROW(DecodeFetchData("", withoutText + 1, 0, true), EConvertError);
  // Twice (limit / 2 + 1) is just above the limit although each count alone is below it: the
  // product is what matters.
  EXPECT_THROW(DecodeFetchData("", 2, withoutText / 2 + 1, false), EConvertError);
  // 65536 cells without text are still accepted.
  EXPECT_EQ(DecodeFetchData("", 256, 256, false).AsArray().size(), 256u);
  const std::string separators(100000, ';');
  // Each separator ends one empty cell, so 100000 characters account for 100000 cells and the
  // limit for missing text does not apply.
  EXPECT_EQ(DecodeFetchData(separators, 100000, 0, true).AsArray().size(), 100000u);
  std::string rows;
  // 999 semicolons and a line feed make 1000 cells; a hundred such rows fill 1000 columns of 100.
  for (int row = 0; row < 100; ++row) rows += std::string(999, ';') + "\n";
  EXPECT_EQ(DecodeFetchData(rows, 1000, 100, false).AsArray().size(), 1000u);
}

// The notes go to the program's own message window (warnings first), not to a
// plain message box.
TEST_F(NServerTest, FilterResultXMLTakesOutWarningsAndHints) {
  test::TScriptedUI ui;
  // "first" occurs twice but is reported once. Two warnings are numbered, the single hint is not.
  const std::string result = FilterResultXML(
      "<TASK><A><WARNINGS><W>first</W><W>second</W></WARNINGS><DATA/></A>"
      "<B><WARNINGS><W>first</W></WARNINGS><HINTS><H>look</H></HINTS></B></TASK>");
  // The note elements are removed whole; B, left with nothing, stays as an empty element.
  EXPECT_EQ(result, "<TASK><A><DATA/></A><B/></TASK>");
  using TNotice = std::pair<ui::TNoticeKind, std::string>;
  EXPECT_EQ(ui.Notices, (std::vector<TNotice>{{ui::TNoticeKind::Warning, "1. first\r\n2. second\r\n"},
                                              {ui::TNoticeKind::Information, "look\r\n"}}));
  EXPECT_TRUE(ui.Messages.empty());

  ui.Notices.clear();
  // Empty text comes back as it is and is not treated as broken XML.
  EXPECT_EQ(FilterResultXML(""), "");
  EXPECT_EQ(FilterResultXML("<R a=\"1\"/>"), "<R a=\"1\"/>");
  EXPECT_TRUE(ui.Notices.empty());
}

TEST(NServerInitTest, ServerModeChoosesTheTransport) {
  struct TCase {
    const char* Mode;
    bool Http;
  };
  // The comparison ignores case. An empty or unknown mode gives CORBA and raises nothing.
  for (const TCase& c : {TCase{"HTTP", true}, TCase{"http", true}, TCase{"", false},
                         TCase{"CORBA", false}, TCase{"other", false}}) {
    SCOPED_TRACE(c.Mode);
    // Both sections are present, so either transport finds its address.
    const TIniFile ini = IniFromText(std::string("[SERVER]\nServerMode=") + c.Mode +
                                     "\n[HTTP]\nURL=http://127.0.0.1:9/\n[CORBA]\nServer=127.0.0.1:9\n");
    TNServer server;
    server.Init(&ini);
    EXPECT_EQ(server.ConnectionMode(), c.Http ? "HTTP" : "CORBA");
  }
}

TEST(NServerInitTest, FlagsOfTheServerSection) {
  struct TCase {
    const char* Value;
    bool Expected;
  };
  // TRUE in either case and an empty value switch a flag on; other text, "1" included, switches it
  // off.
  for (const TCase& c : {TCase{"TRUE", true}, TCase{"true", true}, TCase{"", true},
                         TCase{"FALSE", false}, TCase{"1", false}}) {
    SCOPED_TRACE(c.Value);
    const std::string v = c.Value;
    const TIniFile ini = IniFromText("[SERVER]\nServerMode=HTTP\nClientCompression=" + v +
                                     "\nServerCompression=" + v + "\nInteractive=" + v + "\n");
    TNServer server;
    server.Init(&ini);
    EXPECT_EQ(server.ClientCompression(), c.Expected);
    EXPECT_EQ(server.ServerCompression(), c.Expected);
    EXPECT_EQ(server.Interactive(), c.Expected);
  }
  // A missing key acts like an empty one: the flags default to on.
  TNServer absent;
  const TIniFile ini = IniFromText("[SERVER]\nServerMode=HTTP\n");
  absent.Init(&ini);
  EXPECT_TRUE(absent.ClientCompression());
  EXPECT_TRUE(absent.Interactive());
}

TEST(NServerDefaultTest, ReplaceAndRestore) {
  // The reference is kept so that the built-in server can be put back before `update` goes out of
  // scope.
  TNServer& builtIn = DefaultServer();
  TNServer update;
  // The call returns the server it replaces, which is what a caller needs to restore it.
  EXPECT_EQ(ReplaceDefaultServer(&update), &builtIn);
  EXPECT_EQ(&DefaultServer(), &update);
  EXPECT_EQ(ReplaceDefaultServer(&builtIn), &update);
  EXPECT_EQ(&DefaultServer(), &builtIn);
}

TEST(NServerExceptionTextTest, UsesTheUserMessageOfENError) {
  // An ENError may carry details after <ALTERMSG>; only the part before the mark is returned.
  EXPECT_EQ(ExceptionText(ENError("Сообщение<ALTERMSG>подробно")), "Сообщение");
  EXPECT_EQ(ExceptionText(Exception("plain")), "plain");
}

}  // namespace
}  // namespace olm
