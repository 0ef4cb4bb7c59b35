#include "updater/server/http/http_connection.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/errors.h"
#include "common/password_digest.h"
#include "common/strings.h"
#include "common/xml_text.h"
#include "platform/registry.h"
#include "standins/appserver/app_server.h"
#include "tests/support/gzip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/server/local_http_server.h"
#include "updater/server/job_status.h"
#include "updater/server/connection/payload.h"
#include "tests/support/case_names.h"
#include "tests/support/ini_text.h"

namespace olm {
namespace {

using test::TLocalHttpServer;
using test::TReceivedRequest;

constexpr char kFormType[] = "application/x-www-form-urlencoded;charset=utf-8";
constexpr char kOctetType[] = "application/octet-stream";
// The proxy tests delete and recreate this key, so platform::TRegistry must work on a registry
// that the tests may change.
constexpr char kInternetSettings[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A task of exactly `size` UTF-8 bytes, with Cyrillic letters (two bytes each) so
// that bytes and characters differ.
std::string TaskOfSize(std::size_t size) {
  // The empty element takes 27 bytes, the smallest size possible; a smaller request still gives
  // 27. For size 40 there are 13 bytes to fill: six two-byte letters reach 39 and one "x" makes
  // 40.
  std::string task = "<TEST action=\"echo\">";
  const std::string tail = "</TEST>";
  while (task.size() + tail.size() + 2 <= size) task += "Щ";
  while (task.size() + tail.size() < size) task += "x";
  return task + tail;
}

// zlib's gzip reader, independent of the payload routines under test.
std::string Gunzip(std::string_view member) {
  // The fallback text equals no task, so a damaged member shows up as a failed comparison.
  return test::ZlibGunzip(member).value_or("(broken member)");
}

// "gzipv2" + a gzip member written by zlib, as a server would frame an answer.
std::string ServerFrame(std::string_view payload) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  // The buffer covers the worst case, so a single deflate call with Z_FINISH is enough; the string
  // is then cut to the bytes written.
  std::string out(deflateBound(&s, static_cast<uLong>(payload.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  s.avail_in = static_cast<uInt>(payload.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return "gzipv2" + out;
}

struct TAnswer {
  int Status = 200;
  std::string Body;
};

// One connection over each back end against a local server whose answer the test
// chooses; every request is recorded.
class HttpConnectionTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    InitLogFolder();  // lost connections are logged: into the isolated home
    FServer.Server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The request is recorded before the answer goes out, so it is already in the list when the
      // client's call returns and LastRequest looks for it.
      FServer.Record(req);
      const TAnswer answer = Respond(req);
      res.status = answer.Status;
      res.set_content(answer.Body, "text/plain");
    });
    // The handler is registered before the server starts, and the connection is made last, from
    // the address of the running server.
    FServer.Start();
    FConnection = NewConnection(FServer.Url("/app"));
  }

  std::shared_ptr<TfxHTTPConnection> NewConnection(const std::string& url) const {
    THttpConnectionSettings settings;
    settings.URL = url;
    settings.HttpLib = GetParam();
    return std::make_shared<TfxHTTPConnection>(settings);
  }

  void AnswerWith(int status, std::string body) {
    // The server's threads read the responder while the test thread replaces it. The lambda copies
    // status and body because it outlives this call.
    std::lock_guard lock(FLock);
    FResponder = [status, body](const httplib::Request&) { return TAnswer{status, body}; };
  }
  void AnswerWith(std::string body) { AnswerWith(200, std::move(body)); }
  void AnswerWith(std::function<TAnswer(const httplib::Request&)> responder) {
    std::lock_guard lock(FLock);
    FResponder = std::move(responder);
  }

  TReceivedRequest LastRequest() const {
    const auto received = FServer.Received();
    // The failed expectation does not leave the method, so an empty list needs its own return
    // value; back() on it would be undefined.
    EXPECT_FALSE(received.empty());
    return received.empty() ? TReceivedRequest() : received.back();
  }

  TLocalHttpServer FServer;
  std::shared_ptr<TfxHTTPConnection> FConnection;

 private:
  TAnswer Respond(const httplib::Request& req) {
    // The responder runs with the lock held, so answers are produced one at a time. It must not
    // call AnswerWith, which takes the same non-recursive mutex.
    std::lock_guard lock(FLock);
    return FResponder ? FResponder(req) : TAnswer{200, "<RESULT/>"};
  }

  std::mutex FLock;
  std::function<TAnswer(const httplib::Request&)> FResponder;
};

// --- The form shape: every operation's method, session and own parameters ----

struct TFormCase {
  const char* Name;
  // Integer, boolean and variant results are turned into text, so that one table can hold
  // operations with different return types.
  std::function<std::string(INServerConnection&)> Call;  // the result as text
  std::string Answer;
  std::string ExpectedBody;
  std::string ExpectedResult;
};

TEST_P(HttpConnectionTest, FormCallsCarryMethodSessionAndOwnParameters) {
  const std::string task = "<CLIENTUPDATE action=\"get_file\" NAME=\"Отчёт 1+1.rpt\"/>";
  // Spaces, quotes and punctuation are escaped, "_" and "." included, as %5F and %2E. A space
  // becomes %20, not "+", and a real "+" becomes %2B. Cyrillic letters are sent as plain UTF-8
  // bytes.
  const std::string encodedTask =
      "%3CCLIENTUPDATE%20action%3D%22get%5Ffile%22%20NAME%3D%22Отчёт%201%2B1%2Erpt%22%2F%3E";
  // ProcessJob and FetchJob return the body, StartJob the number in job_id, and CancelJob true for
  // ok="1", which prints as 1. The identifiers include a negative one, whose sign is escaped as
  // %2D, and the largest 32-bit value.
  const TFormCase cases[] = {
      {"ProcessJob", [&](INServerConnection& c) { return c.ProcessJob(task, false); },
       "<RESULT>Готово</RESULT>\r\n",
       "method=job%5Fprocess&sessionid=77&task=" + encodedTask, "<RESULT>Готово</RESULT>\r\n"},
      {"StartJob", [&](INServerConnection& c) { return std::to_string(c.StartJob(task)); },
       "<JOB job_id=\"42\"/>", "method=job%5Fstart&sessionid=77&task=" + encodedTask, "42"},
      {"CancelJob", [](INServerConnection& c) { return std::to_string(c.CancelJob(7)); },
       "<JOB ok=\"1\"/>", "method=job%5Fcancel&sessionid=77&job_id=7", "1"},
      {"CancelJobRefused", [](INServerConnection& c) { return std::to_string(c.CancelJob(-3)); },
       "<JOB ok=\"0\"/>", "method=job%5Fcancel&sessionid=77&job_id=%2D3", "0"},
      {"GetJobStatus", [](INServerConnection& c) { return c.GetJobStatus(7).ToString(); },
       "<JOB><status global_work_amount=\"3\"/></JOB>", "method=job%5Fget%5Fstatus&sessionid=77&job_id=7",
       "<JOB><status global_work_amount=\"3\"/></JOB>"},
      {"FetchJob", [](INServerConnection& c) { return c.FetchJob(2147483647); }, "<RESULT/>",
       "method=job%5Ffetch&sessionid=77&job_id=2147483647", "<RESULT/>"},
      {"GetMetadata", [](INServerConnection& c) { return c.GetMetadata("BUDGETS").ToString(); },
       "<METADATA/>", "method=get%5Fmetadata&sessionid=77&provider_name=BUDGETS", "<METADATA/>"},
  };
  FConnection->SetSessionID(77);
  for (const TFormCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerWith(c.Answer);
    EXPECT_EQ(c.Call(*FConnection), c.ExpectedResult);
    const TReceivedRequest sent = LastRequest();
    EXPECT_EQ(sent.Method, "POST");
    EXPECT_EQ(sent.Path, "/app");
    EXPECT_EQ(sent.Header("Content-Type"), kFormType);
    EXPECT_EQ(sent.Body, c.ExpectedBody);
    // In the form shape the method and session are body parameters; the headers belong to the raw
    // shape. The session does not travel as a cookie either.
    EXPECT_FALSE(sent.HasHeader("method"));
    EXPECT_FALSE(sent.HasHeader("sessionid"));
    EXPECT_FALSE(sent.HasHeader("Cookie"));
  }
}

TEST_P(HttpConnectionTest, ResultVariantsAreStrings) {
  AnswerWith("<JOB/>");
  // This transport returns the XML text itself, where the CORBA one returns arrays, so a decoder
  // has to look at the kind of the variant.
  EXPECT_EQ(FConnection->GetJobStatus(1).Kind(), TVarKind::String);
  EXPECT_EQ(FConnection->GetMetadata("X").Kind(), TVarKind::String);
}

TEST_P(HttpConnectionTest, LocalOperationsSendNothing) {
  EXPECT_EQ(FConnection->GetConnectionMode(), "HTTP");
  // Connect does not reach the server for either kind of login. Logging in is a task of its own,
  // sent through ProcessJob, as LogIn does further down.
  FConnection->Connect("nobody", false);
  FConnection->Connect("user", true);
  FConnection->PrepareClose();
  FConnection->SetSessionID(5);
  FConnection->Disconnect();
  EXPECT_EQ(FServer.ReceivedCount(), 0u);
}

TEST_P(HttpConnectionTest, SessionIdentifierTravelsUntilDisconnect) {
  FConnection->ProcessJob("<T/>", false);
  EXPECT_EQ(LastRequest().Body, "method=job%5Fprocess&sessionid=0&task=%3CT%2F%3E");

  // 4294967297 is 2^32 + 1, so cutting it to 32 bits would send 1. Both shapes must carry the full
  // number.
  FConnection->SetSessionID(4294967297);  // above 32 bits
  FConnection->ProcessJob("<T/>", false);
  EXPECT_EQ(LastRequest().Body, "method=job%5Fprocess&sessionid=4294967297&task=%3CT%2F%3E");
  FConnection->ProcessJob("<T/>", true);
  EXPECT_EQ(LastRequest().Header("sessionid"), "4294967297");

  // Disconnect zeroes the identifier but leaves the object usable: the next call still goes out,
  // with session 0.
  FConnection->Disconnect();
  EXPECT_EQ(FConnection->SessionID(), 0);
  FConnection->ProcessJob("<T/>", true);
  EXPECT_EQ(LastRequest().Header("sessionid"), "0");
}

// --- The raw shape -------------------------------------------------------------

TEST_P(HttpConnectionTest, CompressedProcessJobIsRawAndFramedAboveTheThreshold) {
  FConnection->SetSessionID(9);
  // The limit counts bytes, not characters. Because of the two-byte letters, the tasks of 8192 and
  // 8193 bytes both have 4110 characters, so a limit on characters could not tell them apart or
  // frame the second.
  for (const std::size_t size : {std::size_t{40}, std::size_t{8192}, std::size_t{8193},
                                 std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string task = TaskOfSize(size);
    ASSERT_EQ(task.size(), size);
    AnswerWith("<RESULT/>");
    EXPECT_EQ(FConnection->ProcessJob(task, true), "<RESULT/>");
    const TReceivedRequest sent = LastRequest();
    EXPECT_EQ(sent.Header("Content-Type"), kOctetType);
    EXPECT_EQ(sent.Header("method"), "job_process");
    EXPECT_EQ(sent.Header("sessionid"), "9");
    if (size <= 8192) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing a body of thousands of bytes.
      EXPECT_TRUE(sent.Body == task);
    } else {
      ASSERT_TRUE(sent.Body.starts_with("gzipv2"));
      // The frame's marker is six bytes long; the gzip member starts right after it.
      EXPECT_TRUE(Gunzip(std::string_view(sent.Body).substr(6)) == task);
    }
  }
}

TEST_P(HttpConnectionTest, PerCallHeadersDoNotOutliveTheirCall) {
  // A raw call and then a form call on one connection: headers left over from the first would give
  // the second a method and session outside its body.
  FConnection->ProcessJob("<T/>", true);
  EXPECT_EQ(LastRequest().Header("method"), "job_process");
  FConnection->FetchJob(1);
  const TReceivedRequest sent = LastRequest();
  EXPECT_FALSE(sent.HasHeader("method"));
  EXPECT_FALSE(sent.HasHeader("sessionid"));
  EXPECT_EQ(sent.Header("Content-Type"), kFormType);
}

// --- Answers ---------------------------------------------------------------------

TEST_P(HttpConnectionTest, AnswersAreReadThroughTheFramingAsUtf8) {
  struct TCase {
    const char* Name;
    std::string Body;
    std::string Expected;
  };
  // Trailing white space is cut from framed answers and kept in plain ones. The marker is matched
  // with its case, and "abc" is shorter than the marker, so the check must not read past the end.
  // A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD: 0xFF cannot start a
  // character, and 0xD0 here lacks its second byte.
  const TCase cases[] = {
      {"PlainKeepsLineBreak", "<RESULT>Итог</RESULT>\r\n", "<RESULT>Итог</RESULT>\r\n"},
      {"FramedIsTrimmed", ServerFrame("<RESULT>Итог</RESULT>\r\n \t"), "<RESULT>Итог</RESULT>"},
      {"FramedLarge", ServerFrame(TaskOfSize(100000) + "\n"), TaskOfSize(100000)},
      {"ShortAnswer", "abc", "abc"},
      {"Empty", "", ""},
      {"MagicOnlyInOtherCase", "GZIPV2 text", "GZIPV2 text"},
      {"InvalidUtf8Replaced", "<R>\xFF\xD0</R>", "<R>\xEF\xBF\xBD\xEF\xBF\xBD</R>"},
      // Bodies arrive in pieces: a byte above 127 in the last or the first piece.
      {"LongAsciiThenInvalidByte", std::string(300000, 'a') + "\xFF", std::string(300000, 'a') + "\xEF\xBF\xBD"},
      {"InvalidByteThenLongAscii", "\xFF" + std::string(300000, 'a'), "\xEF\xBF\xBD" + std::string(300000, 'a')},
      {"LongAsciiThenCyrillic", std::string(300000, 'a') + "Я", std::string(300000, 'a') + "Я"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AnswerWith(c.Body);
    // The request is plain in each case, so unpacking must follow from the answer's marker and not
    // from how the task was sent.
    EXPECT_TRUE(FConnection->ProcessJob("<T/>", false) == c.Expected);
    EXPECT_TRUE(FConnection->FetchJob(1) == c.Expected);
  }
}

TEST_P(HttpConnectionTest, StatusOtherThan200IsAnErrorWithTheStatusText) {
  AnswerWith(500, "<html>failure</html>");
  try {
    FConnection->ProcessJob("<T/>", true);
    FAIL() << "no error";
  } catch (const EHttpStatusError& e) {
    // The message is the reason phrase of the status; the HTML body of the answer does not appear
    // in it.
    EXPECT_STREQ(e.what(), "Internal Server Error");
    EXPECT_EQ(e.StatusCode(), 500);
  }
  AnswerWith(404, "");
  EXPECT_THROW(FConnection->GetMetadata("X"), EHttpStatusError);
}

TEST_P(HttpConnectionTest, MalformedAnswersRaiseTheirErrors) {
  // Despite its name this is a whole, valid frame, from which the two damaged ones are made.
  std::string broken = ServerFrame(TaskOfSize(20000));
  std::string badCrc = broken;
  // A gzip member ends with four bytes of CRC-32 and four of length, so the eighth byte from the
  // end is the first of the checksum.
  badCrc[badCrc.size() - 8] = static_cast<char>(~badCrc[badCrc.size() - 8]);
  std::string truncated = broken.substr(0, broken.size() / 2);

  for (const std::string& body : {badCrc, truncated, std::string("gzipv2"),
                                  std::string("gzipv2 not a member")}) {
    AnswerWith(body);
    EXPECT_THROW(FConnection->ProcessJob("<T/>", false), EDecompressionError);
    // StartJob unpacks before it looks for the job number, so the damage is reported as a
    // decompression error and not as a missing marker.
    EXPECT_THROW(FConnection->StartJob("<T/>"), EDecompressionError);
  }

  const std::string markerError = "XMLPr.ExtractVal:\rXML format error!";
  // In the third body the marker is found but its closing quote is not, and that raises the same
  // error as having no marker at all.
  for (const char* body : {"<JOB/>", "not XML at all", "<JOB job_id=\"42/>", ""}) {
    SCOPED_TRACE(body);
    AnswerWith(body);
    try {
      FConnection->StartJob("<T/>");
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), markerError);
    }
  }
  // Here both ends of the value are found and the text between them is not a number, which is a
  // different error.
  AnswerWith("<JOB job_id=\"forty\"/>");
  EXPECT_THROW(FConnection->StartJob("<T/>"), EConvertError);
  // A missing ok attribute raises an error; it must not pass for a refusal, which would be false.
  AnswerWith("<JOB/>");
  EXPECT_THROW(FConnection->CancelJob(1), Exception);
}

TEST_P(HttpConnectionTest, StartJobReadsTheFirstJobIdMarker) {
  // The number is found by searching the text, so words ahead of the element do no harm. The first
  // job_id wins, 17 rather than 18, and other_id is not mistaken for it.
  AnswerWith("job started: <JOB job_id=\"17\" other_id=\"3\"/><JOB job_id=\"18\"/>");
  EXPECT_EQ(FConnection->StartJob("<T/>"), 17);
}

// --- Lost connections --------------------------------------------------------------

void ExpectNoConnectionError(const std::function<void()>& call) {
  try {
    // An exception other than ENError leaves this helper and fails the calling test, so a lost
    // connection reported under another type is noticed.
    call();
    ADD_FAILURE() << "no error";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), E_ABORT_CODE);
    // Pins the constant to the value of E_ABORT, 0x80004004 as a signed 32-bit number.
    EXPECT_EQ(e.Code(), -2147467260);
    const std::string prefix = "Нет соединения с сервером приложений.\r\r";
    EXPECT_TRUE(e.Msg().starts_with(prefix)) << e.Msg();
    EXPECT_GT(e.Msg().size(), prefix.size()) << "the transport's message follows";
  }
}

TEST_P(HttpConnectionTest, RefusedConnectionIsTheLostConnectionError) {
  // Must stay alive as long as the connection is used, since it stands for the port that refuses
  // the calls.
  const test::TRefusingPort refusing;
  const auto connection = NewConnection(refusing.Url("/app"));
  ExpectNoConnectionError([&] { connection->ProcessJob("<T/>", false); });
  // 9000 bytes with the flag set take the raw, framed path, so that shape is checked as well as
  // the form one.
  ExpectNoConnectionError([&] { connection->ProcessJob(TaskOfSize(9000), true); });
  ExpectNoConnectionError([&] { connection->StartJob("<T/>"); });
  ExpectNoConnectionError([&] { connection->GetJobStatus(1); });
  // The failure is written to the boot log with its class name.
  EXPECT_NE(test::ReadFile(BootLogFileName()).find("ENError: "), std::string::npos);
}

TEST_P(HttpConnectionTest, DroppedConnectionIsLostOnlyWhereTheBackEndSaysSo) {
  for (const test::TDropMode mode : {test::TDropMode::Close, test::TDropMode::Reset}) {
    const test::TDroppingServer dropping(mode);
    const auto connection = NewConnection(dropping.Url("/app"));
    // The pooled back end reports both a closed and a reset connection as lost.
    if (std::string(GetParam()) == "INDY") {
      ExpectNoConnectionError([&] { connection->FetchJob(1); });
    } else {
      // The per-request back end classes only a refused connection as lost.
      try {
        // ENError is caught first, so a transport error that was also an ENError would count as a
        // failure. The plain EHttpTransportError is the expected outcome, which is why its handler
        // is empty.
        connection->FetchJob(1);
        ADD_FAILURE() << "no error";
      } catch (const ENError&) {
        ADD_FAILURE() << "classed as a lost connection";
      } catch (const EHttpTransportError&) {
      }
    }
  }
}

// --- Threads ------------------------------------------------------------------------

// The server echoes each task, framed when long: answers never cross between
// threads, and compressed and plain calls share the connection safely.
TEST_P(HttpConnectionTest, ConcurrentCallsGetTheirOwnAnswers) {
  AnswerWith([](const httplib::Request& req) {
    // A method header marks the raw shape, whose body is the task itself; otherwise the task is a
    // form parameter that the server has already decoded.
    std::string task = req.has_header("method") ? req.body : req.get_param_value("task");
    if (task.starts_with("gzipv2")) task = Gunzip(std::string_view(task).substr(6));
    return TAnswer{200, task.size() > 8192 ? ServerFrame(task) : task};
  });
  constexpr int kThreads = 6;
  constexpr int kCalls = 15;
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop variable moves on; what is captured by
    // reference lives until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // The local server takes forms of at most 8 KiB; raw bodies of any size.
        const bool compressed = i % 2 == 0;
        // Even calls are raw with 0, 6000 or 12000 filler bytes, odd ones are forms with 0, 2500
        // or 5000. The raw calls with 12000 are therefore framed in both directions, while the
        // forms stay below the server's limit.
        const std::size_t fill = static_cast<std::size_t>(i % 3) * (compressed ? 6000 : 2500);
        const std::string task = "<T thread=\"" + std::to_string(t) + "\" call=\"" +
                                 std::to_string(i) + "\">" + std::string(fill, 'a') + "</T>";
        // An exception that left the thread's function would end the whole test process, so it is
        // turned into a failure and counted.
        try {
          if (FConnection->ProcessJob(task, compressed) != task) ++mismatches;
        } catch (const std::exception& e) {
          ADD_FAILURE() << i << ": " << e.what();
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // Six threads with 15 calls make 90 requests; a higher number would mean that a call had been
  // sent twice.
  EXPECT_EQ(FServer.ReceivedCount(), static_cast<std::size_t>(kThreads * kCalls));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

// --- Construction -------------------------------------------------------------------

struct TProxyCase {
  const char* Name;
  std::string Http;         // keys of section HTTP
  const char* SystemProxy;  // the Internet settings' ProxyServer value, or none
  std::string Server, Port;
  // True when a proxy is in use and ProxyAuthentication is absent or "auto"; the user name is then
  // ignored. "Manual" and "TRUE" turn it off and take ProxyUser and ProxyPassword. Another word,
  // such as NTLM, gives neither.
  bool AutoAuth;
  std::string User, Password;
};

class HttpConnectionProxyTest : public ::testing::TestWithParam<TProxyCase> {
 protected:
  void SetUp() override {
    platform::TRegistry registry;
    // Removed first, so that a case without a system proxy does not find a value left from
    // elsewhere.
    registry.DeleteKey(kInternetSettings);
    if (!GetParam().SystemProxy) return;
    // The key was just deleted, so it has to be created here. A failed assertion in SetUp keeps
    // the test body from running.
    ASSERT_TRUE(registry.OpenKey(kInternetSettings, true));
    registry.WriteString("ProxyServer", GetParam().SystemProxy);
  }
  void TearDown() override { platform::TRegistry().DeleteKey(kInternetSettings); }
};

TEST_P(HttpConnectionProxyTest, SetsUpTheProxyByTheRules) {
  const TProxyCase& c = GetParam();
  // Nothing is sent: the test looks at the settings of the request object, so the host "srv" need
  // not exist.
  const TfxHTTPConnection connection(test::IniOf("[HTTP]\nURL=http://srv/app\n" + c.Http));
  const IfxHttpRequestPtr& request = connection.Request();
  EXPECT_EQ(connection.URL(), "http://srv/app");
  EXPECT_EQ(request->ProxyServer(), c.Server);
  EXPECT_EQ(request->ProxyPort(), c.Port);
  EXPECT_EQ(request->ProxyAutoAuth(), c.AutoAuth);
  EXPECT_EQ(request->ProxyUserName(), c.User);
  EXPECT_EQ(request->ProxyPassword(), c.Password);
}

std::string ProxyCaseName(const ::testing::TestParamInfo<TProxyCase>& param) {
  return param.param.Name;
}

// ProxyServer alone switches the proxy on, while a system proxy alone does not. A ProxyEnable
// other than TRUE switches it off even when a server is named. TRUE without a server takes the
// system value and splits "sys.local:8080" at the colon. A server from the file is not mixed with
// the system's port: "px" with "sys:1" leaves the port empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, HttpConnectionProxyTest,
    ::testing::Values(
        TProxyCase{"Nothing", "", "sys:1", "", "", false, "", ""},
        TProxyCase{"ServerGiven", "ProxyServer=px\nProxyPort=3128\n", "sys:1", "px", "3128",
                   true, "", ""},
        TProxyCase{"EnableFalse", "ProxyEnable=FALSE\nProxyServer=px\nProxyPort=3128\n", nullptr,
                   "", "", false, "", ""},
        TProxyCase{"EnableOtherText", "ProxyEnable=yes\nProxyServer=px\n", nullptr, "", "", false,
                   "", ""},
        TProxyCase{"EnableTrueSystemProxy", "ProxyEnable=true\n", "sys.local:8080", "sys.local",
                   "8080", true, "", ""},
        TProxyCase{"EnableTrueNoSystemProxy", "ProxyEnable=TRUE\n", nullptr, "", "", true, "", ""},
        TProxyCase{"EnableTrueServerGiven", "ProxyEnable=TRUE\nProxyServer=px\n", "sys:1", "px",
                   "", true, "", ""},
        TProxyCase{"AuthAuto", "ProxyServer=px\nProxyAuthentication=auto\nProxyUser=u\n", nullptr,
                   "px", "", true, "", ""},
        TProxyCase{"AuthManual",
                   "ProxyServer=px\nProxyAuthentication=Manual\nProxyUser=u\nProxyPassword=p\n",
                   nullptr, "px", "", false, "u", "p"},
        TProxyCase{"AuthTrue",
                   "ProxyServer=px\nProxyAuthentication=TRUE\nProxyUser=u\nProxyPassword=p\n",
                   nullptr, "px", "", false, "u", "p"},
        TProxyCase{"AuthOther",
                   "ProxyServer=px\nProxyAuthentication=NTLM\nProxyUser=u\nProxyPassword=p\n",
                   nullptr, "px", "", false, "", ""}),
    ProxyCaseName);

// The proxy settings reach the wire: the call goes to the proxy with the server's
// absolute URL.
TEST(HttpConnectionConstruction, CallsGoThroughTheConfiguredProxy) {
  for (const char* lib : {"INDY", "WINHTTP"}) {
    SCOPED_TRACE(lib);
    TLocalHttpServer proxy;
    proxy.Server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      proxy.Record(req);
      res.set_content("<RESULT/>", "text/plain");
    });
    proxy.Start();
    // The .invalid domain is reserved and does not resolve, so an answer can come only through the
    // proxy, played here by a plain local server.
    TfxHTTPConnection connection(
        test::IniOf(std::string("[HTTP]\nURL=http://appserver.invalid/app\nHttpLib=") + lib +
              "\nProxyServer=127.0.0.1\nProxyPort=" + std::to_string(proxy.Port()) + "\n"));
    EXPECT_EQ(connection.FetchJob(1), "<RESULT/>");
    ASSERT_EQ(proxy.ReceivedCount(), 1u);
    // A client puts the absolute URL into the request line when it talks to a proxy; a direct call
    // would show just "/app".
    EXPECT_EQ(proxy.Received()[0].Path, "http://appserver.invalid/app");
  }
}

// The back end that HttpLib names shows in what it sends: the per-request back end
// asks for an unencoded answer, the pooled one does not.
TEST(HttpConnectionConstruction, HttpLibChoosesTheBackEnd) {
  TLocalHttpServer server;
  server.Server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.set_content("<RESULT/>", "text/plain");
  });
  server.Start();
  // WINHTTP, in either case, selects the per-request back end. An empty or unknown name falls back
  // to the pooled one.
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"INDY", false}, {"other", false}, {"WINHTTP", true}, {"winhttp", true}};
  for (const auto& [lib, perRequest] : cases) {
    SCOPED_TRACE(lib);
    TfxHTTPConnection connection(
        test::IniOf("[HTTP]\nURL=" + server.Url("/app") + "\nHttpLib=" + lib + "\n"));
    connection.FetchJob(1);
    EXPECT_EQ(server.Received().back().Header("Accept-Encoding") == "identity", perRequest);
  }
}

TEST(HttpConnectionConstruction, ReadsTheHttpSectionOrTheMergedParameters) {
  test::TTempDir dir;
  TLocalHttpServer server;
  server.Server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.set_content("<RESULT/>", "text/plain");
  });
  server.Start();

  // An ini object: only its HTTP section counts.
  TfxHTTPConnection fromIni(
      test::IniOf("[SERVER]\nURL=http://wrong/\n[HTTP]\nurl=" + server.Url("/ini") + "\n"));
  // The URL of section SERVER must not win, and the key is found although it is written in lower
  // case.
  EXPECT_EQ(fromIni.URL(), server.Url("/ini"));

  // The merged parameters of the connection file, COMMON included.
  const std::string saved = AppIdentity().IniFileName;
  const auto file = dir / "Olm2Clnt.ini";
  test::WriteFile(file, "[COMMON]\r\nHttpLib=WINHTTP\r\n[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" +
                            server.Url("/merged") + "\r\n");
  AppIdentity().IniFileName = file.string();
  // The process-wide list may already be cached from another file, so it is dropped after the name
  // is changed and before the connection reads it.
  ResetConnectionParams();
  TfxHTTPConnection fromParams;
  // The connection has copied its settings by now, as the checks below show, so the shared name
  // and list can be put back for other tests.
  AppIdentity().IniFileName = saved;
  ResetConnectionParams();

  EXPECT_EQ(fromParams.URL(), server.Url("/merged"));
  fromParams.FetchJob(1);
  EXPECT_EQ(server.Received().back().Path, "/merged");
  // HttpLib stands in COMMON here, so this header shows that the merge reached the choice of the
  // back end.
  EXPECT_EQ(server.Received().back().Header("Accept-Encoding"), "identity");
}

// --- Against the stand-in application server ----------------------------------------

using TAttrs = std::vector<std::pair<std::string, std::string>>;

// A task element as the job runner sends it: its attributes, then TRUST_CODE (MD5
// of the name and the identifying attributes) and zip_result.
std::string TaskXml(const std::string& name, const TAttrs& attrs, bool zipResult,
                    const std::string& inner = {}) {
  std::string trust = name;
  // The order of this list fixes the digest, not the order of the attributes, and missing ones add
  // nothing. For TEST with action "blob" and size "50000" the digested text is "TESTblob", because
  // size is not in the list.
  for (const char* key : {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    for (const auto& [attr, value] : attrs)
      if (attr == key) trust += value;
  std::string xml = "<" + name;
  // Values are written without escaping, so callers must not pass quotes, "&" or "<".
  for (const auto& [attr, value] : attrs) xml += " " + attr + "=\"" + value + "\"";
  xml += " TRUST_CODE=\"" + LowerCaseAscii(Md5Hex(trust)) + "\"";
  xml += std::string(" zip_result=\"") + (zipResult ? "1" : "0") + "\"";
  return inner.empty() ? xml + "/>" : xml + ">" + inner + "</" + name + ">";
}

// The returned node is a handle into the document, so the caller must keep the document alive
// while it uses the node.
pugi::xml_node ParseRoot(pugi::xml_document& doc, const std::string& text) {
  const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
  EXPECT_TRUE(parsed) << text.substr(0, 200);
  return doc.document_element();
}

TNServerJobStatus DecodeStatus(const TVariant& answer) {
  pugi::xml_document doc;
  const pugi::xml_node status = ParseRoot(doc, answer.ToString()).child("status");
  EXPECT_TRUE(status) << answer.ToString();
  // The values are matched to the fields by position, global ones before local ones. A missing
  // attribute reads as 0 or as an empty text.
  return {status.attribute("global_work_amount").as_int(),
          status.attribute("global_completion_status").as_int(),
          status.attribute("global_task_name").as_string(),
          status.attribute("local_work_amount").as_int(),
          status.attribute("local_completion_status").as_int(),
          status.attribute("local_task_name").as_string()};
}

struct TServerCase {
  const char* HttpLib;
  bool ClientCompression;
};

std::string ServerCaseName(const ::testing::TestParamInfo<TServerCase>& param) {
  return std::string(param.param.HttpLib) + (param.param.ClientCompression ? "_Compressed" : "_Plain");
}

// A stand-in server in this process, and a connection to it over one back end,
// with the session's request compression on or off.
class HttpConnectionAppServerTest : public ::testing::TestWithParam<TServerCase> {
 protected:
  void SetUp() override {
    InitLogFolder();
    // A new server for each test, so jobs, faults and the request log do not carry over.
    FServer = std::make_unique<appserver::TAppServer>(appserver::TServerConfig{});
    FServer->Start();
    THttpConnectionSettings settings;
    settings.URL = FServer->Url();
    settings.HttpLib = GetParam().HttpLib;
    FConnection = std::make_shared<TfxHTTPConnection>(settings);
  }

  std::string Process(const std::string& task) {
    // The flag governs just the request; zip_result in the task asks for compression of the
    // answer.
    return FConnection->ProcessJob(task, GetParam().ClientCompression);
  }

  // Logs "nobody" in and gives the connection the session.
  void LogIn() {
    const std::string answer = Process(TaskXml(
        "SESSIONPROVIDER",
        {{"action", "login"}, {"LOGIN", "nobody"}, {"PASSWORD", PasswordDigest("")},
         {"BUDGET_ID", "0"}, {"CURDATE", "2024-03-01"}},
        false));
    // Takes the text between SESSION_ID=" and the next quote, and raises if the answer has no such
    // marker.
    const int64_t session = std::stoll(ExtractVal(answer, "SESSION_ID=\"", "\""));
    // A failed assertion leaves this method only, so the calling test goes on with session 0.
    ASSERT_NE(session, 0);
    FConnection->SetSessionID(session);
  }

  // Needs at least one earlier request, since back() on an empty log is undefined. Read it right
  // after the call in question, as the next request takes its place.
  nlohmann::json LastRecord() const { return FServer->State().Log.Records().back(); }

  // Replaces the whole rule list, so a rule added earlier is gone even if it has not been used up.
  void AddFault(appserver::TFaultRule rule) { FServer->State().Faults.Replace({std::move(rule)}); }

  std::unique_ptr<appserver::TAppServer> FServer;
  std::shared_ptr<TfxHTTPConnection> FConnection;
};

TEST_P(HttpConnectionAppServerTest, TasksTravelInTheShapeTheFlagChooses) {
  LogIn();
  for (const std::size_t fill : {std::size_t{10}, std::size_t{20000}}) {
    SCOPED_TRACE(fill);
    const std::string task =
        TaskXml("TEST", {{"action", "echo"}}, false, "<DATA>" + std::string(fill, 'z') + "Я</DATA>");
    const std::string answer = Process(task);
    EXPECT_NE(answer.find(std::string(fill, 'z') + "Я"), std::string::npos);
    const nlohmann::json record = LastRecord();
    EXPECT_EQ(record["shape"], GetParam().ClientCompression ? "raw" : "form");
    // Compression needs both the flag and more than 8192 bytes: with the flag set, the filling of
    // 10 goes raw but plain and the one of 20000 goes framed.
    EXPECT_EQ(record["compressed"], GetParam().ClientCompression && task.size() > 8192);
    EXPECT_EQ(record["method"], "job_process");
    EXPECT_EQ(record["sessionid"], std::to_string(FConnection->SessionID()));
    EXPECT_TRUE(record["task"].get<std::string>() == task);
  }
}

TEST_P(HttpConnectionAppServerTest, CompressedAnswersAreReadLikePlainOnes) {
  // The answer's framing is varied apart from the request's, so both settings of the flag meet
  // both kinds of answer. No login is needed for this task.
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip);
    const std::string answer =
        Process(TaskXml("TEST", {{"action", "blob"}, {"size", "100000"}}, zip));
    EXPECT_EQ(LastRecord()["framed"], zip);
    // The size asked for covers the whole answer, tags included, and it must be the same after
    // unpacking.
    EXPECT_EQ(answer.size(), 100000u);
    EXPECT_TRUE(answer.starts_with("<TEST>xxx") && answer.ends_with("xxx</TEST>"));
  }
}

TEST_P(HttpConnectionAppServerTest, StartedJobIsPolledAndFetched) {
  LogIn();
  const int32_t job =
      FConnection->StartJob(TaskXml("TEST", {{"action", "blob"}, {"size", "50000"}}, true));
  EXPECT_GT(job, 0);
  EXPECT_EQ(LastRecord()["method"], "job_start");

  TNServerJobStatus status;
  int polls = 0;
  do {
    const TVariant answer = FConnection->GetJobStatus(job);
    ASSERT_EQ(answer.Kind(), TVarKind::String);
    status = DecodeStatus(answer);
    // There is no pause between polls, and the tenth one fails the test, so a job that does not
    // finish cannot hang it.
    ASSERT_LT(++polls, 10) << "the job never completes";
  } while (!status.Complete());
  EXPECT_EQ(status.globalWorkAmount, 3);
  EXPECT_EQ(status.globalTaskName, "TEST");

  const std::string result = FConnection->FetchJob(job);
  // The log shows a framed answer, while the caller gets the 50000 bytes already unpacked.
  EXPECT_EQ(result.size(), 50000u);
  EXPECT_EQ(LastRecord()["framed"], true);
}

TEST_P(HttpConnectionAppServerTest, CancelJobAnswersWhetherTheJobWasRunning) {
  LogIn();
  const int32_t job = FConnection->StartJob(TaskXml("TEST", {{"action", "echo"}}, false));
  // The same request gives true while the job runs and false once it has been cancelled.
  EXPECT_TRUE(FConnection->CancelJob(job));
  EXPECT_FALSE(FConnection->CancelJob(job));  // complete by now
  EXPECT_EQ(LastRecord()["method"], "job_cancel");
  EXPECT_TRUE(DecodeStatus(FConnection->GetJobStatus(job)).Complete());
  // A cancelled job's result is the server's error text, not a transport failure.
  EXPECT_TRUE(FConnection->FetchJob(job).starts_with("error:"));
}

TEST_P(HttpConnectionAppServerTest, ProcessJobMayAnswerWithAStartedJob) {
  LogIn();
  // Makes the server run this task in the background and complete it at the first status query, so
  // one GetJobStatus is enough below.
  FServer->State().Jobs.Configure({{"background", {"TEST/blob"}}, {"polls", 1}});
  const std::string answer = Process(TaskXml("TEST", {{"action", "blob"}, {"size", "10"}}, false));
  ASSERT_TRUE(answer.starts_with("job started:")) << answer;
  // "job started:" has 12 characters, and stoi skips white space before the number.
  const int32_t job = std::stoi(answer.substr(12));
  EXPECT_TRUE(DecodeStatus(FConnection->GetJobStatus(job)).Complete());
  // The bare tags <TEST></TEST> take 13 bytes, more than the 10 asked for, so there is no filling
  // and the element comes back empty.
  EXPECT_EQ(FConnection->FetchJob(job), "<TEST/>");
}

TEST_P(HttpConnectionAppServerTest, MetadataOfAProvider) {
  LogIn();
  const TVariant answer = FConnection->GetMetadata("BUDGETS");
  // The metadata is XML text as well, and the three lists must be present as elements even when
  // one has no entries.
  ASSERT_EQ(answer.Kind(), TVarKind::String);
  pugi::xml_document doc;
  const pugi::xml_node root = ParseRoot(doc, answer.ToString());
  for (const char* list : {"fields", "header", "params"}) EXPECT_TRUE(root.child(list)) << list;
  EXPECT_TRUE(root.child("fields").first_child().attribute("name"));
  EXPECT_EQ(LastRecord()["method"], "get_metadata");
}

TEST_P(HttpConnectionAppServerTest, CallsWithoutASessionGetTheServersErrorResult) {
  // No LogIn, so session 0 is sent. The refusal is an ordinary answer with an error text, not an
  // exception, and callers have to look at the text.
  const std::string answer = FConnection->FetchJob(1);
  EXPECT_TRUE(answer.starts_with("error:")) << answer;
}

TEST_P(HttpConnectionAppServerTest, TransportFaults) {
  appserver::TFaultRule status;
  status.Kind = appserver::EFaultKind::HttpStatus;
  status.Status = 500;
  AddFault(status);
  EXPECT_THROW(Process("<TEST action=\"echo\"/>"), EHttpStatusError);

  appserver::TFaultRule redirects;
  redirects.Kind = appserver::EFaultKind::Redirect;
  redirects.Status = 302;
  // Three redirects in a row must be followed, after which the task still has to reach the server,
  // as the echo shows.
  redirects.Count = 3;
  AddFault(redirects);
  EXPECT_NE(Process(TaskXml("TEST", {{"action", "echo"}}, false)).find("<ECHO>"), std::string::npos);

  appserver::TFaultRule drop;
  drop.Kind = appserver::EFaultKind::Drop;
  AddFault(drop);
  // A connection dropped after it was made is classed differently by the two back ends, as in the
  // test with the dropping server.
  if (std::string(GetParam().HttpLib) == "INDY") {
    ExpectNoConnectionError([&] { FConnection->FetchJob(1); });
  } else {
    EXPECT_THROW(FConnection->FetchJob(1), EHttpTransportError);
  }

  FServer->State().Faults.Clear();
  // With the server stopped the port refuses connections, which both back ends report as a lost
  // connection.
  FServer->Stop();
  ExpectNoConnectionError([&] { Process(TaskXml("TEST", {{"action", "echo"}}, false)); });
}

TEST_P(HttpConnectionAppServerTest, CorruptCompressedAnswersRaiseTheDataError) {
  // The damage touches the checksum, the length, the header or the compressed data, and each kind
  // must end in the same exception type.
  for (const auto how : {appserver::ECorruption::Crc, appserver::ECorruption::Truncate,
                         appserver::ECorruption::Header, appserver::ECorruption::Deflate}) {
    appserver::TFaultRule rule;
    rule.Kind = appserver::EFaultKind::CorruptGzip;
    rule.Corruption = how;
    AddFault(rule);
    EXPECT_THROW(Process(TaskXml("TEST", {{"action", "blob"}, {"size", "20000"}}, true)),
                 EDecompressionError);
  }
  FServer->State().Faults.Clear();
  // The same connection reads an intact answer afterwards, so a failed unpacking leaves nothing
  // behind that spoils later calls.
  EXPECT_EQ(Process(TaskXml("TEST", {{"action", "blob"}, {"size", "20000"}}, true)).size(), 20000u);
}

// Each back end runs with request compression off and on, so the tests of this fixture run four
// times.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionAppServerTest,
                         ::testing::Values(TServerCase{"INDY", false}, TServerCase{"INDY", true},
                                           TServerCase{"WINHTTP", false},
                                           TServerCase{"WINHTTP", true}),
                         ServerCaseName);

}  // namespace
}  // namespace olm
