// The pooled back end under requests from several threads, and the per-request
// back end for comparison.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "tests/updater/server/local_http_server.h"
#include "updater/server/http/http_lib_indy.h"
#include "updater/server/http/http_request.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

using test::TLocalHttpServer;
using test::TReceivedRequest;
using test::WaitFor;

// A gate that holds server handlers until the test opens it (or a deadline passes,
// so that a failing test cannot hang).
class TGate {
 public:
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, std::chrono::seconds(20), [this] { return FOpen; });
  }
  void Open() {
    {
      std::lock_guard lock(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

class HttpPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.Server().Get("/block", [this](const httplib::Request& req, httplib::Response& res) {
      FServer.Record(req);
      FGate.Wait();
      res.set_content("unblocked", "text/plain");
    });
    FServer.Server().Get("/fast", [this](const httplib::Request& req, httplib::Response& res) {
      FServer.Record(req);
      res.set_content("fast", "text/plain");
    });
    FServer.Start();
  }

  void TearDown() override { FGate.Open(); }

  // The client port of the last request to `path`.
  int LastPortOf(const std::string& path) const {
    int port = -1;
    for (const TReceivedRequest& r : FServer.Received())
      if (r.Path == path) port = r.RemotePort;
    return port;
  }

  std::string GetFast() {
    std::string text;
    EXPECT_TRUE(FRequest->GetString(FServer.Url("/fast"), text));
    return text;
  }

  TGate FGate;
  TLocalHttpServer FServer;
  std::shared_ptr<TfxHttpLibIndy> FLib = std::make_shared<TfxHttpLibIndy>();
  IfxHttpRequestPtr FRequest = std::make_shared<TfxHttpRequest>(FLib);
};

TEST_F(HttpPoolTest, ABusyPoolGrowsByOneAndTheLastAddedFreeConnectionServesNext) {
  // Connection 0 is held by a request that the server keeps waiting.
  auto blocked = std::async(std::launch::async, [this] {
    std::string text;
    FRequest->GetString(FServer.Url("/block"), text);
    return text;
  });
  ASSERT_TRUE(WaitFor([this] { return FServer.ReceivedCount() == 1; }));
  EXPECT_EQ(FLib->ConnectionCount(), 1u);

  // Every connection is busy: one more is added.
  EXPECT_EQ(GetFast(), "fast");
  EXPECT_EQ(FLib->ConnectionCount(), 2u);
  const int added = LastPortOf("/fast");
  EXPECT_NE(added, LastPortOf("/block"));

  // The new connection is free again and serves the next request.
  EXPECT_EQ(GetFast(), "fast");
  EXPECT_EQ(FLib->ConnectionCount(), 2u);
  EXPECT_EQ(LastPortOf("/fast"), added);

  // With both free, the search from the end picks the most recently added one.
  FGate.Open();
  EXPECT_EQ(blocked.get(), "unblocked");
  EXPECT_EQ(GetFast(), "fast");
  EXPECT_EQ(LastPortOf("/fast"), added);
  EXPECT_EQ(FLib->ConnectionCount(), 2u);
}

// Each request carries its own identity in body, cookie and header; the server
// echoes all three, so an answer that went to the wrong thread shows at once.
class HttpConcurrencyTest : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConcurrencyTest, ::testing::Values("INDY", "WINHTTP"),
                         test::TParamName());

TEST_P(HttpConcurrencyTest, ConcurrentRequestsKeepTheirOwnBodyCookiesAndHeaders) {
  constexpr int kThreads = 4;
  constexpr int kRequestsPerThread = 25;
  TLocalHttpServer server;
  server.Server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.set_header("Set-Cookie", "answer=" + req.body);
    res.set_content(req.body + "|" + req.get_header_value("Cookie") + "|" +
                        req.get_header_value("X-Id"),
                    "text/plain");
  });
  server.Start();
  const IfxHttpLibPtr lib = NewHttpLib(GetParam());
  const IfxHttpRequestPtr request = std::make_shared<TfxHttpRequest>(lib);

  std::vector<std::future<std::vector<std::string>>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&, t] {
      std::vector<std::string> faults;
      for (int i = 0; i < kRequestsPerThread; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        const TfxHeaderLines headers = {"X-Id=" + id};
        IfxHttpResponsePtr response;
        if (!request->PostData(server.Url("/echo"), id, response, "id=" + id, &headers)) {
          faults.push_back(id + ": status " + std::to_string(response->StatusCode()));
          continue;
        }
        std::ostringstream body;
        body << response->Document().rdbuf();
        if (body.str() != id + "|id=" + id + "|" + id) faults.push_back(id + ": " + body.str());
        if (response->Cookies().find("answer=" + id) == std::string::npos)
          faults.push_back(id + ": cookies " + response->Cookies());
      }
      return faults;
    }));
  }
  for (auto& worker : workers) {
    for (const std::string& fault : worker.get()) ADD_FAILURE() << fault;
  }
  ASSERT_EQ(server.ReceivedCount(), std::size_t{kThreads * kRequestsPerThread});

  std::set<int> ports;
  for (const TReceivedRequest& r : server.Received()) ports.insert(r.RemotePort);
  if (auto* pool = dynamic_cast<TfxHttpLibIndy*>(lib.get())) {
    // Never more connections than requests at once, each used again and again.
    EXPECT_LE(pool->ConnectionCount(), std::size_t{kThreads});
    EXPECT_LE(ports.size(), std::size_t{kThreads});
  } else {
    EXPECT_GT(ports.size(), std::size_t{kThreads});  // a new connection per request
  }
}

}  // namespace
}  // namespace olm
