// Time-outs and the session end in both back ends: a server that stops sending, or
// trickles a byte now and then, ends the transfer with the transport error of a
// lost server; a slow but steady one does not; a watched signal stops a transfer
// in progress. Plus the connection file's time-out keys.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/ini_file.h"
#include "platform/session_end.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/server/local_http_server.h"
#include "updater/server/http/http_connection.h"
#include "updater/server/http/http_request.h"
#include "tests/support/case_names.h"
#include "tests/support/ini_text.h"

namespace olm {
namespace {

using namespace std::chrono_literals;
using test::TLocalHttpServer;

// Lets the server's pacing end early once the test is over, so that the server
// can stop without waiting for a slow answer to finish.
class TStopSignal {
 public:
  // Waits up to `pause`; false once the test has stopped the server.
  bool Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(FLock);
    return !FChanged.wait_for(lock, pause, [this] { return FStopped; });
  }
  void Stop() {
    {
      std::lock_guard lock(FLock);
      FStopped = true;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FStopped = false;
};

class HttpTimeoutTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // 100 bytes announced: one, then nothing more.
    Serve("/stall", 100, [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        FStallReached = true;
        return sink.write("s", 1);
      }
      while (FStop.Pause(10s)) {
      }
      return false;
    });
    // 100 bytes announced: one every two seconds.
    Serve("/trickle", 100, [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0 && !FStop.Pause(2s)) return false;
      return sink.write("t", 1);
    });
    // 1000 bytes: 100 every 250 ms, longer in all than the stall time-out.
    Serve("/steady", 1000, [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0 && !FStop.Pause(250ms)) return false;
      return sink.write(std::string(100, 'd').data(), 100);
    });
    FServer.Start();
    FRequest = std::make_shared<TfxHttpRequest>(NewHttpLib(GetParam()));
  }

  void TearDown() override {
    FStop.Stop();
    FRequest.reset();  // closes pooled connections: the server need not wait for them
    FServer.Stop();
  }

  void Serve(const std::string& path, std::size_t length,
             std::function<bool(std::size_t, httplib::DataSink&)> next) {
    FServer.Server().Get(path, [length, next](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(length, "text/plain",
                               [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return next(offset, sink);
                               });
    });
  }

  // Runs the GET on a thread of its own; the future holds its outcome.
  std::future<std::string> StartGet(const std::string& path) {
    return std::async(std::launch::async, [this, path] {
      std::string text;
      if (!FRequest->GetString(FServer.Url(path), text)) return std::string("not 200");
      return text;
    });
  }

  // The transport error that `pending` ended with, failing when it ended otherwise
  // or not within a generous deadline.
  EHttpTransportError FailureOf(std::future<std::string>& pending) {
    if (pending.wait_for(30s) != std::future_status::ready) {
      FStop.Stop();  // let it end before the test does
      pending.wait();
      ADD_FAILURE() << "the transfer did not end";
      return EHttpTransportError(0, "");
    }
    try {
      ADD_FAILURE() << "no error, answer: " << pending.get().size() << " bytes";
    } catch (const EHttpTransportError& e) {
      return e;
    }
    return EHttpTransportError(0, "");
  }

  bool IsIndy() const { return std::string(GetParam()) == "INDY"; }

  TStopSignal FStop;
  std::atomic<bool> FStallReached{false};
  TLocalHttpServer FServer;
  IfxHttpRequestPtr FRequest;
};

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpTimeoutTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

TEST_P(HttpTimeoutTest, AStalledOrTricklingAnswerEndsAsALostServer) {
  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    FRequest->SetStallTimeout(2);
    auto pending = StartGet(path);
    const EHttpTransportError error = FailureOf(pending);
    EXPECT_EQ(error.LibCode(), CURLE_OPERATION_TIMEDOUT) << error.what();
    // The pooled back end classes it as the lost server, as it does a dropped
    // connection; the per-request back end only reports it.
    EXPECT_EQ(FRequest->SameError(error, kHttpErrNoConnection), IsIndy());
  }
}

TEST_P(HttpTimeoutTest, ASlowButSteadyAnswerIsNotCut) {
  FRequest->SetStallTimeout(1);
  auto pending = StartGet("/steady");
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get(), std::string(1000, 'd'));
}

TEST_P(HttpTimeoutTest, TheSessionEndStopsATransferWithoutStallLimitAndRefusesLaterOnes) {
  FRequest->SetStallTimeout(0);  // nothing but the session end can stop it
  {
    platform::TSessionEndWatcher watcher;
    auto pending = StartGet("/stall");
    // Once the server has sent its first bytes the transfer waits for more.
    ASSERT_TRUE(test::WaitFor([&] { return FStallReached.load(); }));
    kill(getpid(), SIGTERM);
    const EHttpTransportError error = FailureOf(pending);
    EXPECT_EQ(error.LibCode(), CURLE_ABORTED_BY_CALLBACK) << error.what();
    EXPECT_FALSE(FRequest->SameError(error, kHttpErrNoConnection));

    std::string text;
    EXPECT_THROW(FRequest->GetString(FServer.Url("/steady"), text), EHttpTransportError);
    watcher.TakePending();
  }
  // A later watcher starts afresh: requests go out again.
  FRequest->SetStallTimeout(1);
  auto pending = StartGet("/steady");
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get().size(), 1000u);
}

// A listener whose queue is full and never accepted: further connection attempts
// go unanswered (their SYN is dropped), as with a host that is down.
class TFullListener {
 public:
  TFullListener() {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(FListen, 0) != 0)
      throw std::runtime_error("cannot listen");
    FPort = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {  // more than the queue holds
      const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), length);
      FClients.push_back(client);
    }
  }
  ~TFullListener() {
    for (const int client : FClients) close(client);
    close(FListen);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  int FListen = -1;
  int FPort = 0;
  std::vector<int> FClients;
};

TEST_P(HttpTimeoutTest, AConnectionThatIsNeverMadeTimesOut) {
  const TFullListener full;
  FRequest->SetConnectTimeout(1);
  auto pending = std::async(std::launch::async, [&] {
    std::string text;
    FRequest->GetString(full.Url(), text);
    return text;
  });
  const EHttpTransportError error = FailureOf(pending);
  EXPECT_EQ(error.LibCode(), CURLE_OPERATION_TIMEDOUT) << error.what();
}

// --- The connection file's keys ----------------------------------------------------

TEST(HttpConnectionTimeouts, KeysOfTheHttpSectionReachTheRequestObject) {
  struct TCase {
    std::string Keys;
    int Connect;
    int Stall;
  };
  const TCase cases[] = {
      {"", kDefaultHttpConnectTimeout, kDefaultHttpStallTimeout},
      {"ConnectTimeout=5\nStallTimeout=2\n", 5, 2},
      {"connecttimeout= 7 \nSTALLTIMEOUT=120\n", 7, 120},
      {"ConnectTimeout=0\nStallTimeout=0\n", 0, 0},  // no limit
      // Not a whole number from 0 up: the default, never "no limit".
      {"ConnectTimeout=abc\nStallTimeout=-3\n", kDefaultHttpConnectTimeout, kDefaultHttpStallTimeout},
      {"ConnectTimeout=1.5\nStallTimeout=9x\n", kDefaultHttpConnectTimeout, kDefaultHttpStallTimeout},
  };
  // A value that is no time-out is logged: into a folder of the test's own.
  test::TTempDir logs;
  const TAppIdentity saved = AppIdentity();
  AppIdentity().LogFolder = logs.Path().string() + "/";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys);
    const TfxHTTPConnection connection(test::IniOf("[HTTP]\nURL=http://srv/app\n" + c.Keys));
    EXPECT_EQ(connection.Request()->ConnectTimeout(), c.Connect);
    EXPECT_EQ(connection.Request()->StallTimeout(), c.Stall);
  }
  EXPECT_NE(test::ReadFile(BootLogFileName()).find("HTTP: time-out \"abc\" is not a number of seconds"),
            std::string::npos);
  AppIdentity() = saved;
}

// A back end that keeps what it was asked.
class TRecordingLib : public IfxHttpLib {
 public:
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override {
    Connect = params.ConnectTimeout;
    Stall = params.StallTimeout;
    throw EHttpTransportError(0, "recorded");
  }
  bool SameError(const std::exception&, int) override { return false; }

  int Connect = -1;
  int Stall = -1;
};

TEST(HttpConnectionTimeouts, EveryRequestCarriesTheTimeoutsOfTheRequestObject) {
  const auto lib = std::make_shared<TRecordingLib>();
  TfxHttpRequest request(lib);
  std::string text;
  EXPECT_THROW(request.GetString("http://srv/", text), EHttpTransportError);
  EXPECT_EQ(lib->Connect, kDefaultHttpConnectTimeout);
  EXPECT_EQ(lib->Stall, kDefaultHttpStallTimeout);
  request.SetConnectTimeout(3);
  request.SetStallTimeout(-1);  // read as no limit
  EXPECT_THROW(request.PostForm("http://srv/", "a=1", text), EHttpTransportError);
  EXPECT_EQ(lib->Connect, 3);
  EXPECT_EQ(lib->Stall, 0);
}

}  // namespace
}  // namespace olm
