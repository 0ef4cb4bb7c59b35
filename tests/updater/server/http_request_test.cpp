/*
 * Drives the HTTP request object against servers on the local machine, with most tests run once
 * for each of the two back ends. A test registers its handlers, starts the server, sends through
 * the request object, which passes the work to its back end, and then compares both the response
 * and what the server recorded. Headers, content type and proxy settings stay on the request
 * object between calls, so each test gets a new one. Where the back ends are meant to differ, the
 * test branches on the parameter or on the type of the back end.
 */
#include "updater/server/http/http_request.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/server/local_http_server.h"
#include "updater/server/http/http_lib_indy.h"
#include "updater/server/http/http_lib_winhttp.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

using test::TLocalHttpServer;
using test::TReceivedRequest;

// Reads from the stream's current position to its end, so use it once per response. An empty body
// sets the fail bit on the output stream, but the result is still an empty string.
std::string BodyOf(const IfxHttpResponsePtr& response) {
  std::ostringstream out;
  out << response->Document().rdbuf();
  return out.str();
}

// "a=1; b=2" -> {"a=1", "b=2"}
std::set<std::string> CookieSet(const std::string& text) {
  std::set<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ';');) {
    // For an item of blanks alone the search gives npos, and erasing up to npos empties it. The
    // check below then drops it, so "a=1; " yields just "a=1".
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) items.insert(item);
  }
  return items;
}

// Both back ends against a local server: the behaviour they share, with the
// differences the back ends are meant to have.
class HttpRequestTest : public ::testing::TestWithParam<const char*> {
 protected:
  // A new back end for each test means that the pool starts without connections, which the tests
  // that count connections or ports rely on.
  void SetUp() override {
    FLib = NewHttpLib(GetParam());
    FRequest = std::make_shared<TfxHttpRequest>(FLib);
  }

  bool IsIndy() const { return std::string(GetParam()) == "INDY"; }

  // A handler that records the request and answers 200 with `body`.
  void Answer(const std::string& pattern, std::string body, const char* method = "GET") {
    // The body is captured by copy because the handler runs after this method has returned, when
    // its parameter no longer exists.
    auto handler = [this, body](const httplib::Request& req, httplib::Response& res) {
      FServer.Record(req);
      res.set_content(body, "text/plain");
    };
    // Any method text other than "GET" registers the handler for POST.
    if (std::string(method) == "GET")
      FServer.Server().Get(pattern, handler);
    else
      FServer.Server().Post(pattern, handler);
  }

  TReceivedRequest LastReceived() const {
    // Throws when nothing was recorded, since back() on an empty vector is undefined; the test
    // then fails with a clear message. Handlers that don't call Record leave no trace here.
    const std::vector<TReceivedRequest> received = FServer.Received();
    if (received.empty()) throw std::runtime_error("nothing received");
    return received.back();
  }

  // Members are destroyed in reverse order, so the request object and the fixture's hold on the
  // back end go before the server they talk to.
  TLocalHttpServer FServer;
  IfxHttpLibPtr FLib;
  IfxHttpRequestPtr FRequest;
};

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpRequestTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

TEST_P(HttpRequestTest, GetAnswersTheBodyOf200) {
  Answer("/hello", "hi there");
  FServer.Start();

  IfxHttpResponsePtr response;
  ASSERT_TRUE(FRequest->Get(FServer.Url("/hello"), "", response));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->StatusText(), "OK");
  EXPECT_EQ(BodyOf(response), "hi there");
  EXPECT_EQ(response->Headers().Value("content-type"), "text/plain");

  // An empty cookie argument must send no Cookie header at all, rather than an empty one, and a
  // GET has no body to give a content type for.
  const TReceivedRequest sent = LastReceived();
  EXPECT_EQ(sent.Method, "GET");
  EXPECT_EQ(sent.Version, "HTTP/1.1");
  EXPECT_FALSE(sent.HasHeader("Content-Type"));
  EXPECT_FALSE(sent.HasHeader("Cookie"));
  if (IsIndy()) {
    EXPECT_EQ(sent.Header("Accept"), "*/*");
  } else {
    EXPECT_EQ(sent.Header("Accept-Encoding"), "identity");
  }

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FServer.Url("/hello"), text));
  EXPECT_EQ(text, "hi there");
}

TEST_P(HttpRequestTest, AnyOtherStatusIsFalseAndKeepsTheResponse) {
  // Success means exactly 200: 201 and 204 count as false although HTTP classes them as
  // successful. A false result is not an exception, and the response is still filled in.
  const int statuses[] = {500, 404, 201, 204};
  for (const int status : statuses) {
    FServer.Server().Get("/" + std::to_string(status),
                         [status](const httplib::Request&, httplib::Response& res) {
                           res.status = status;
                           // HTTP allows no body with 204, so that case expects an empty document.
                           if (status != 204) res.set_content("boom", "text/plain");
                         });
  }
  FServer.Start();

  for (const int status : statuses) {
    IfxHttpResponsePtr response;
    EXPECT_FALSE(FRequest->Get(FServer.Url("/" + std::to_string(status)), "", response));
    ASSERT_TRUE(response) << status;
    EXPECT_EQ(response->StatusCode(), status);
    EXPECT_EQ(BodyOf(response), status == 204 ? "" : "boom");
  }
  IfxHttpResponsePtr response;
  FRequest->Get(FServer.Url("/500"), "", response);
  EXPECT_EQ(response->StatusText(), "Internal Server Error");

  // The output text is assigned on success alone; a caller's earlier value survives a failed call.
  std::string text = "unchanged";
  EXPECT_FALSE(FRequest->GetString(FServer.Url("/500"), text));
  EXPECT_EQ(text, "unchanged");
}

TEST_P(HttpRequestTest, PostsFormsAndDataWithTheirContentTypes) {
  // The size of the body picks the answer: a short form gets the fixed text, a large block comes
  // back unchanged, which lets one route serve both halves of the test.
  FServer.Server().Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
    FServer.Record(req);
    res.set_header("Set-Cookie", "sid=77");
    // Texts are read in the ANSI code page: "привет" in Windows-1251.
    res.set_content(req.body.size() < 100 ? "answer:\xEF\xF0\xE8\xE2\xE5\xF2" : req.body,
                    "text/plain");
  });
  FServer.Start();

  std::string cookies, text;
  // The form text must already be encoded: "%20" goes out as it is, not as "%2520", and "ä" is
  // sent as its two UTF-8 bytes. The answer is converted from the ANSI code page, so the two
  // directions use different encodings.
  ASSERT_TRUE(FRequest->PostForm(FServer.Url("/post"), "a=%20&b=ä", cookies, text));
  EXPECT_EQ(text, "answer:привет");
  EXPECT_EQ(cookies, "sid=77");
  TReceivedRequest sent = LastReceived();
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.Header("Content-Type"), kContentTypeForm);
  EXPECT_EQ(sent.Body, "a=%20&b=\xC3\xA4");

  // Every byte value, and more than one buffer's worth.
  std::string data;
  // As 7 and 256 share no factor, each run of 256 steps yields every byte value once. The data
  // thus holds zero bytes and line ends, which would show up any handling that stops at a
  // terminator.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 % 256);
  IfxHttpResponsePtr response;
  ASSERT_TRUE(FRequest->PostData(FServer.Url("/post"), data, response, ""));
  // The document holds the raw bytes; the code page conversion seen above for text results must
  // not touch it.
  EXPECT_EQ(BodyOf(response), data);
  sent = LastReceived();
  EXPECT_EQ(sent.Header("Content-Type"), kContentTypeOctetStream);
  EXPECT_EQ(sent.Body, data);
  // Even a body of this size goes out without asking the server for an interim "100 Continue"
  // answer first.
  EXPECT_FALSE(sent.HasHeader("Expect"));

  // The object's content type replaces that of every request; an empty body is sent.
  FRequest->SetContentType("text/xml; charset=utf-8");
  ASSERT_TRUE(FRequest->PostData(FServer.Url("/post"), "", response, ""));
  sent = LastReceived();
  EXPECT_EQ(sent.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(sent.Body, "");
}

// A chain of `count` redirects: /r/0 -> /r/1 -> ... -> /r/<count>, which answers 200.
// Redirects alternate between 302 and 301; Location has blanks around the URL.
class HttpRedirectTest : public HttpRequestTest {
 protected:
  // Registers for POST alone, so a client that switched to GET after a redirect would miss the
  // route and never get "done". It also starts the server, so a test must add any further handlers
  // before calling it.
  void ServeChain(int count) {
    FServer.Server().Post(R"(/r/(\d+))", [this, count](const httplib::Request& req,
                                                       httplib::Response& res) {
      FServer.Record(req);
      const int step = std::stoi(req.matches[1]);
      if (step >= count) {
        res.set_content("done", "text/plain");
        return;
      }
      res.status = step % 2 ? 301 : 302;
      // The URL is built while a request is being handled, when the server is running and its port
      // is known.
      res.set_header("Location", "  " + FServer.Url("/r/" + std::to_string(step + 1)) + "  ");
    });
    FServer.Start();
  }
};

// Parameters belong to one fixture class, so a derived fixture needs its own instantiation. The
// tests of the base fixture are not run again for it.
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpRedirectTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

TEST_P(HttpRedirectTest, FollowsAtMostFiveRequestsWithTheSameMethodBodyAndHeaders) {
  // Redirects is how many remain before the final page, Requests how many the server must see, and
  // Result what the call returns. The limit counts requests, the first included, so at most four
  // redirects are followed. With 4 the chain is /r/5 to /r/9 and ends in 200; with 5 it is /r/4 to
  // /r/8 and stops one short.
  struct TCase {
    int Redirects;
    std::size_t Requests;
    bool Result;
  };
  const TCase cases[] = {
      {0, 1, true}, {1, 2, true}, {4, 5, true},
      {5, 5, false},  // the fifth request's redirect answer is returned
      {8, 5, false},
  };
  ServeChain(9);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Redirects);
    // Start the chain so that `c.Redirects` redirects remain before /r/9.
    const int first = 9 - c.Redirects;
    // The server's record grows across the cases, so the count before the call marks where this
    // case's requests begin.
    const std::size_t before = FServer.ReceivedCount();
    const TfxHeaderLines headers = {"method=job_process", "sessionid=12"};
    IfxHttpResponsePtr response;
    EXPECT_EQ(FRequest->PostData(FServer.Url("/r/" + std::to_string(first)), "payload", response,
                                 "", &headers),
              c.Result);
    ASSERT_EQ(FServer.ReceivedCount() - before, c.Requests);
    const std::vector<TReceivedRequest> received = FServer.Received();
    for (std::size_t i = before; i < received.size(); ++i) {
      EXPECT_EQ(received[i].Path, "/r/" + std::to_string(first + static_cast<int>(i - before)));
      EXPECT_EQ(received[i].Method, "POST");
      EXPECT_EQ(received[i].Body, "payload");
      EXPECT_EQ(received[i].Header("method"), "job_process");
      EXPECT_EQ(received[i].Header("sessionid"), "12");
      EXPECT_EQ(received[i].Header("Content-Type"), kContentTypeOctetStream);
    }
    // The step of the last request sent; its parity tells which redirect status must come back.
    // For 8 redirects the requests are /r/1 to /r/5, so last is 5 and the status 301; for 5
    // redirects last is 8 and the status 302.
    const int last = first + static_cast<int>(c.Requests) - 1;
    EXPECT_EQ(response->StatusCode(), c.Result ? 200 : last % 2 ? 301 : 302);
    EXPECT_EQ(BodyOf(response), c.Result ? "done" : "");
  }
}

// The blanks around the location must be trimmed before it is joined to the host and port of the
// request. The recorded path leaves out the query, hence "/new" without "?x=1".
TEST_P(HttpRedirectTest, ARelativeLocationIsResolvedAgainstTheRequestUrl) {
  FServer.Server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", " /new?x=1 ");
  });
  Answer("/new", "moved");
  FServer.Start();

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FServer.Url("/old"), text));
  EXPECT_EQ(text, "moved");
  EXPECT_EQ(LastReceived().Path, "/new");
}

TEST_P(HttpRequestTest, ARefusedConnectionIsTheNoConnectionError) {
  const test::TRefusingPort refusing;
  IfxHttpResponsePtr response;
  try {
    FRequest->PostForm(refusing.Url("/x"), "a=1", response, "");
    FAIL() << "no error";
  } catch (const EHttpTransportError& e) {
    // The match needs both the right exception class and the right code: another code fails here,
    // and below, exceptions of other classes fail even when their text speaks of a refused
    // connection.
    EXPECT_TRUE(FRequest->SameError(e, kHttpErrNoConnection)) << e.what();
    EXPECT_FALSE(FRequest->SameError(e, 900));
    EXPECT_EQ(e.ClassName(), "EHttpTransportError");
    if (!IsIndy()) {
      EXPECT_NE(e.Message().find("\rError code: 7"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(FRequest->SameError(std::runtime_error("Connection refused"), kHttpErrNoConnection));
  EXPECT_FALSE(FRequest->SameError(Exception("x"), kHttpErrNoConnection));
}

TEST_P(HttpRequestTest, ADroppedConnectionIsOfTheNoConnectionClassOnlyForThePool) {
  // The pooled back end classes every lost connection as "no connection"; the
  // per-request back end only a connection that could not be made.
  Answer("/alive", "still here");
  FServer.Start();
  // Covers both ways a server can drop a connection. Each must end in an exception, never in a
  // false result.
  for (const test::TDropMode mode : {test::TDropMode::Close, test::TDropMode::Reset}) {
    const test::TDroppingServer dropping(mode);
    IfxHttpResponsePtr response;
    try {
      FRequest->PostData(dropping.Url("/x"), "data", response, "");
      ADD_FAILURE() << "no error";
    } catch (const EHttpTransportError& e) {
      EXPECT_EQ(FRequest->SameError(e, kHttpErrNoConnection), IsIndy()) << e.what();
    }
    // One dropped connection per call shows that the request was not silently sent again, which
    // matters for a POST that the server may already have acted on.
    EXPECT_EQ(dropping.DroppedCount(), 1);
  }
  // The failure closed the pooled connection; the pool goes on serving.
  std::string text;
  EXPECT_TRUE(FRequest->GetString(FServer.Url("/alive"), text));
  if (auto* pool = dynamic_cast<TfxHttpLibIndy*>(FLib.get())) {
    // Two failures and one success still leave a single connection: a failed one is freed for
    // reuse, so the pool has no need to grow.
    EXPECT_EQ(pool->ConnectionCount(), 1u);
  }
}

TEST_P(HttpRequestTest, CookiesGoWithTheirCallOnly) {
  FServer.Server().Get("/c", [this](const httplib::Request& req, httplib::Response& res) {
    FServer.Record(req);
    res.set_header("Set-Cookie", "srv=1; Path=/");
  });
  FServer.Start();

  IfxHttpResponsePtr response;
  ASSERT_TRUE(FRequest->Get(FServer.Url("/c"), "a=1; b=two", response));
  // Compared as a set, because the order of the cookies within the header is not part of what is
  // promised.
  EXPECT_EQ(CookieSet(LastReceived().Header("Cookie")), (std::set<std::string>{"a=1", "b=two"}));
  if (IsIndy()) {
    // The cookie store: the call's cookies and the server's.
    EXPECT_EQ(CookieSet(response->Cookies()), (std::set<std::string>{"a=1", "b=two", "srv=1"}));
  } else {
    EXPECT_EQ(response->Cookies(), "srv=1; Path=/");  // the Set-Cookie header as sent
  }

  // Neither the call's cookies nor the server's reach the next call.
  ASSERT_TRUE(FRequest->Get(FServer.Url("/c"), "", response));
  // The server has set "srv" by now, so a cookie store kept between calls would show up here as a
  // Cookie header.
  EXPECT_FALSE(LastReceived().HasHeader("Cookie"));
  ASSERT_TRUE(FRequest->Get(FServer.Url("/c"), "z=9", response));
  EXPECT_EQ(LastReceived().Header("Cookie"), "z=9");
}

TEST_P(HttpRequestTest, PerCallHeadersReplaceTheOwnListForThatCallOnly) {
  Answer("/h", "");
  Answer("/h", "", "POST");
  FServer.Start();
  // This list lives on the request object and goes with each call that brings no list of its own,
  // such as GetString below.
  FRequest->SetCustomHeaders({"X-Own=1", "X-Two=a=b"});

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FServer.Url("/h"), text));
  TReceivedRequest sent = LastReceived();
  EXPECT_EQ(sent.Header("X-Own"), "1");
  EXPECT_EQ(sent.Header("X-Two"), "a=b");  // split at the first "="

  const TfxHeaderLines callHeaders = {"method=job_process", "sessionid=5"};
  IfxHttpResponsePtr response;
  ASSERT_TRUE(FRequest->PostData(FServer.Url("/h"), "x", response, "", &callHeaders));
  sent = LastReceived();
  EXPECT_EQ(sent.Header("method"), "job_process");
  EXPECT_EQ(sent.Header("sessionid"), "5");
  // The call's list takes the place of the object's list; the two are not merged.
  EXPECT_FALSE(sent.HasHeader("X-Own"));

  // Without a list the object's own headers are back, so the replacement must not have been stored
  // in the object or left behind in the back end.
  ASSERT_TRUE(FRequest->PostData(FServer.Url("/h"), "x", response, ""));
  sent = LastReceived();
  EXPECT_FALSE(sent.HasHeader("method"));
  EXPECT_FALSE(sent.HasHeader("sessionid"));
  EXPECT_EQ(sent.Header("X-Own"), "1");
  EXPECT_EQ(FRequest->CustomHeaders(), (TfxHeaderLines{"X-Own=1", "X-Two=a=b"}));
}

TEST_P(HttpRequestTest, GetToFileWritesTheBodyOnlyFor200) {
  // The length is given because the text holds a zero byte; without it the string would end after
  // "bin". Reading all 7 bytes back shows that the file is written as binary data.
  Answer("/file", std::string("bin\0ary", 7));
  FServer.Server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  FServer.Start();
  const test::TTempDir dir;

  ASSERT_TRUE(FRequest->GetToFile(FServer.Url("/file"), dir / "a.bin"));
  EXPECT_EQ(test::ReadFile(dir / "a.bin"), std::string("bin\0ary", 7));
  EXPECT_FALSE(FRequest->GetToFile(FServer.Url("/missing"), dir / "b.bin"));
  // The 404 answer has a body, yet no file may appear, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.bin"));
}

TEST_P(HttpRequestTest, ConnectionsAreReusedOnlyByThePool) {
  Answer("/n", "");
  FServer.Start();
  std::string text;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FRequest->GetString(FServer.Url("/n"), text));

  // Each open connection has its own client port, so distinct ports stand for distinct
  // connections. The per-request branch asks just for more than one, as the system may hand out a
  // closed connection's port again.
  std::set<int> ports;
  for (const TReceivedRequest& r : FServer.Received()) ports.insert(r.RemotePort);
  if (IsIndy()) {
    EXPECT_EQ(ports.size(), 1u);
  } else {
    EXPECT_GT(ports.size(), 1u);  // a new connection each time
  }
}

TEST_P(HttpRequestTest, NoProxyMeansNoneEvenWhenTheEnvironmentNamesOne) {
  Answer("/direct", "direct");
  FServer.Start();
  // Both variables name a port that refuses connections, so a back end that took its proxy from
  // the environment would fail to connect instead of reaching the server.
  const test::TRefusingPort deadProxy;
  const test::TScopedEnv httpProxy("http_proxy", deadProxy.Url(""));
  const test::TScopedEnv allProxy("ALL_PROXY", deadProxy.Url(""));

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FServer.Url("/direct"), text));
  EXPECT_EQ(text, "direct");
}

// A local server acting as an HTTP proxy that wants basic credentials.
class HttpProxyTest : public HttpRequestTest {
 protected:
  static constexpr char kExpected[] = "Basic Ym9iOlBhNTUtc2VjcmV0LXdvcmQ=";  // bob:Pa55-secret-word

  // Answers 407 until the credentials header matches exactly. A client sends a proxy the full
  // target URL, so the pattern must accept any path, and echoing it proves that the target's
  // address arrived intact. The request object is pointed at the proxy here; a test that needs
  // other settings must change them after this call.
  void ServeProxy() {
    FServer.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      FServer.Record(req);
      if (req.get_header_value("Proxy-Authorization") != kExpected) {
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"olm\"");
        return;
      }
      res.set_content("via proxy " + req.path, "text/plain");
    });
    FServer.Start();
    FRequest->SetProxyServer("127.0.0.1");
    FRequest->SetProxyPort(std::to_string(FServer.Port()));
  }

  // The target is never contacted directly: it refuses connections.
  test::TRefusingPort FTarget;
};

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpProxyTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

TEST_P(HttpProxyTest, ManualCredentialsAuthenticateToTheProxy) {
  ServeProxy();
  FRequest->SetProxyUserName("bob");
  FRequest->SetProxyPassword("Pa55-secret-word");

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FTarget.Url("/x"), text));
  EXPECT_EQ(text, "via proxy " + FTarget.Url("/x"));
  // The last request alone is checked, so an earlier attempt without credentials that drew a 407
  // is allowed.
  EXPECT_EQ(LastReceived().Header("Proxy-Authorization"), kExpected);
}

TEST_P(HttpProxyTest, APortInTheProxyNameServesWhenNoPortIsGiven) {
  ServeProxy();
  // Overwrites what ServeProxy set: the port now stands in the name, and the separate port is
  // empty.
  FRequest->SetProxyServer("127.0.0.1:" + std::to_string(FServer.Port()));
  FRequest->SetProxyPort("");
  FRequest->SetProxyUserName("bob");
  FRequest->SetProxyPassword("Pa55-secret-word");

  std::string text;
  ASSERT_TRUE(FRequest->GetString(FTarget.Url("/y"), text));
  EXPECT_EQ(text, "via proxy " + FTarget.Url("/y"));
}

// Automatic logon overrides the stored name and password even when both are set. The proxy's
// refusal then comes back as an ordinary response with status 407, not as an exception.
TEST_P(HttpProxyTest, AutomaticLogonSendsNoStoredCredentials) {
  ServeProxy();
  FRequest->SetProxyUserName("bob");
  FRequest->SetProxyPassword("Pa55-secret-word");
  FRequest->SetProxyAutoAuth(true);

  IfxHttpResponsePtr response;
  EXPECT_FALSE(FRequest->Get(FTarget.Url("/x"), "", response));
  EXPECT_EQ(response->StatusCode(), 407);
  // Looks at all requests, since a second attempt after the 407 could be the one that carries the
  // credentials.
  for (const TReceivedRequest& r : FServer.Received())
    EXPECT_EQ(r.Header("Proxy-Authorization").find("Basic"), std::string::npos);
}

// The proxy refuses the connection, so the error text is built while the credentials are set.
// Failing to reach the proxy counts as "no connection", just like failing to reach a server.
TEST_P(HttpRequestTest, TheProxyPasswordNeverReachesAnErrorMessage) {
  const test::TRefusingPort deadProxy;
  FRequest->SetProxyServer("127.0.0.1");
  FRequest->SetProxyPort(std::to_string(deadProxy.Port()));
  FRequest->SetProxyUserName("bob");
  FRequest->SetProxyPassword("Pa55-secret-word");
  IfxHttpResponsePtr response;
  try {
    FRequest->PostForm("http://127.0.0.1:1/x", "a=1", response, "");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().find("Pa55"), std::string::npos) << e.what();
    EXPECT_TRUE(FRequest->SameError(e, kHttpErrNoConnection)) << e.what();
  }
}

TEST(HttpRequest, UseSystemProxySplitsTheSettingAtTheFirstColon) {
  // Value is what the registry holds and the rest is what the call must leave in a new request
  // object. An empty name before the colon means no proxy, and then the port is dropped too:
  // ":8080" leaves both fields empty.
  struct TCase {
    const char* Value;  // nullptr: no value
    bool Result;
    const char* Server;
    const char* Port;
  };
  const TCase cases[] = {
      {nullptr, false, "", ""},
      {"proxy.local:3128", true, "proxy.local", "3128"},
      {"proxy.local", true, "proxy.local", ""},
      {"http://proxy:8080", true, "http", "//proxy:8080"},  // richer forms are not read
      {":8080", false, "", ""},
      {"", false, "", ""},
  };
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(none)");
    platform::TRegistry registry;
    // Removing the key first keeps the previous case's value from leaking into this one, and it is
    // what makes the nullptr case a true absence.
    registry.DeleteKey(key);
    if (c.Value) {
      ASSERT_TRUE(registry.OpenKey(key, true));
      registry.WriteString("ProxyServer", c.Value);
      registry.CloseKey();
    }
    TfxHttpRequest request(std::make_shared<TfxHttpLibWinHttp>());
    EXPECT_EQ(request.UseSystemProxy(), c.Result);
    EXPECT_EQ(request.ProxyServer(), c.Server);
    EXPECT_EQ(request.ProxyPort(), c.Port);
  }
  // A value of another type is a read error: no proxy.
  platform::TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(key, true));
  registry.WriteInteger("ProxyServer", 1);
  TfxHttpRequest request(std::make_shared<TfxHttpLibWinHttp>());
  EXPECT_FALSE(request.UseSystemProxy());
}

// The name is matched without regard to case, and everything else, the empty and the unknown name
// included, falls back to the pooled back end. No name is an error.
TEST(HttpRequest, NewHttpLibChoosesTheBackEndByName) {
  EXPECT_TRUE(dynamic_cast<TfxHttpLibWinHttp*>(NewHttpLib("WINHTTP").get()));
  EXPECT_TRUE(dynamic_cast<TfxHttpLibWinHttp*>(NewHttpLib("WinHttp").get()));
  EXPECT_TRUE(dynamic_cast<TfxHttpLibIndy*>(NewHttpLib("INDY").get()));
  EXPECT_TRUE(dynamic_cast<TfxHttpLibIndy*>(NewHttpLib("").get()));
  EXPECT_TRUE(dynamic_cast<TfxHttpLibIndy*>(NewHttpLib("curl").get()));
}

TEST(HttpLibIndy, AcceptsOnlyGetWithoutBodyAndPost) {
  TLocalHttpServer server;
  server.Server().Get(".*", [&](const httplib::Request& req, httplib::Response&) { server.Record(req); });
  server.Server().Post(".*", [&](const httplib::Request& req, httplib::Response&) { server.Record(req); });
  server.Start();
  TfxHttpLibIndy lib;
  TfxHttpRequestParams params;
  params.URL = server.Url("/m");

  // Sends one request and reduces the outcome to text: "(sent)", a transport error with a prefix,
  // or the plain message. The prefix keeps a network failure from passing as a refused method.
  auto messageOf = [&](const char* method, std::string_view body) {
    params.Method = method;
    params.URLData = body;
    try {
      lib.DoRequest(params);
      return std::string("(sent)");
    } catch (const EHttpTransportError& e) {
      return "transport: " + e.Message();
    } catch (const Exception& e) {
      EXPECT_FALSE(lib.SameError(e, kHttpErrNoConnection));
      return e.Message();
    }
  };
  EXPECT_EQ(messageOf("GET", "body"), "not impemented");
  EXPECT_EQ(messageOf("PUT", ""), "HTTP (INDY): invalid request method \"PUT\"");
  EXPECT_EQ(messageOf("DELETE", "x"), "HTTP (INDY): invalid request method \"DELETE\"");
  // The refusals come before any traffic: the server has seen nothing from the three calls above.
  EXPECT_EQ(server.ReceivedCount(), 0u);
  // Method names are accepted in any case but go out in capitals, as the recorded "POST" shows.
  EXPECT_EQ(messageOf("post", "x"), "(sent)");
  EXPECT_EQ(messageOf("get", ""), "(sent)");
  ASSERT_EQ(server.ReceivedCount(), 2u);
  EXPECT_EQ(server.Received()[0].Method, "POST");
}

// The server knows PUT alone for this path, so a 200 shows that the method went out unchanged, and
// the recorded body that the data went with it. The pooled back end refuses the same method.
TEST(HttpLibWinHttp, SendsAnyMethodWithItsBody) {
  TLocalHttpServer server;
  server.Server().Put("/m", [&](const httplib::Request& req, httplib::Response&) { server.Record(req); });
  server.Start();
  TfxHttpLibWinHttp lib;
  TfxHttpRequestParams params;
  params.Method = "PUT";
  params.URL = server.Url("/m");
  params.URLData = "content";
  EXPECT_EQ(lib.DoRequest(params)->StatusCode(), 200);
  ASSERT_EQ(server.ReceivedCount(), 1u);
  EXPECT_EQ(server.Received()[0].Body, "content");
}

}  // namespace
}  // namespace olm
