// Debian's Chromium, headless, as the service's client: a page of another origin
// (a server of this test on its own loopback port) calls `quill` with fetch over
// HTTP and HTTPS, including a JSON "Sign" that makes the browser send a preflight,
// and posts what it received back to its own server.

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/file_version_info.h"
#include "tests/quill/service/quill_test_support.h"

extern char** environ;

namespace olm::test {
namespace {

using nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";

// The page: every call in turn, each result (or the error the browser reports)
// under its name, then one POST of all of them to the page's own server.
std::string PageHtml(int httpPort, int httpsPort, const std::string& signBody) {
  return R"(<!doctype html><html><body><script>
const http = "http://127.0.0.1:)" + std::to_string(httpPort) + R"(";
const https = "https://127.0.0.1:)" + std::to_string(httpsPort) + R"(";
const signBody = )" + json(signBody).dump() + R"(;
async function call(url, options) {
  try {
    const response = await fetch(url, options);
    return {status: response.status, body: await response.text()};
  } catch (e) {
    return {error: String(e)};
  }
}
(async () => {
  const results = {};
  results.httpVersion = await call(http + "/?act=GetVersion");
  results.httpsVersion = await call(https + "/page?act=GetVersion");
  const post = {method: "POST", headers: {"Content-Type": "application/json"}, body: signBody};
  results.httpSign = await call(http + "/?act=Sign", post);
  results.httpsSign = await call(https + "/?act=Sign", post);
  await fetch("/result", {method: "POST", body: JSON.stringify(results)});
})();
</script></body></html>)";
}

// The page's server, on a port of its own (so another origin than the service).
class TPageServer {
 public:
  explicit TPageServer(std::string html) : FHtml(std::move(html)) {
    FServer.Get("/page.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(FHtml, "text/html; charset=utf-8");
    });
    FServer.Post("/result", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard guard(FLock);
      FResult = req.body;
      res.set_content("{}", "application/json");
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    WaitFor([&] { return FServer.is_running(); });
  }
  ~TPageServer() {
    FServer.stop();
    FThread.join();
  }
  int Port() const { return FPort; }
  std::optional<std::string> Result() {
    const std::lock_guard guard(FLock);
    return FResult;
  }

 private:
  std::string FHtml;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::optional<std::string> FResult;
};

// A headless Chromium in a process group of its own, ended with that group.
class TChromium {
 public:
  // Its output goes to `profile`/chromium.log (it talks a lot about the missing
  // desktop bus).
  TChromium(const std::string& url, const std::filesystem::path& profile) : FLog(profile / "chromium.log") {
    const std::vector<std::string> args = {kChromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--disable-dev-shm-usage",
                                           "--ignore-certificate-errors",
                                           "--user-data-dir=" + profile.string(),
                                           url};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    if (posix_spawn(&FPid, kChromium, &files, &attr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~TChromium() {
    if (FPid <= 0) return;
    ::kill(-FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  bool Started() const { return FPid > 0; }
  std::string Log() const { return ReadFile(FLog); }

 private:
  std::filesystem::path FLog;
  pid_t FPid = -1;
};

TEST(TQuillBrowserTest, APageOfAnotherOriginCallsTheServiceOverHttpAndHttps) {
  if (access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs the package chromium)";
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const std::string text = "Подпись из браузера";
  const std::string signBody =
      SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"b1\" kind=\"browser\"", text)));
  TPageServer page(PageHtml(quill.Port(TScheme::Http), quill.Port(TScheme::Https), signBody));
  TTempDir profile;
  TChromium browser("http://127.0.0.1:" + std::to_string(page.Port()) + "/page.html", profile.Path());
  ASSERT_TRUE(browser.Started());
  ASSERT_TRUE(WaitFor([&] { return page.Result().has_value(); }, std::chrono::seconds(90)))
      << "the page did not report; the browser said:\n"
      << browser.Log();

  const json results = json::parse(*page.Result());
  const std::string version = "{\"result\": \"" + TFileVersionInfo::GetFileVerStr(quill.Binary(), true) + "\"}";
  for (const char* name : {"httpVersion", "httpsVersion"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(results[name].value("body", results[name].dump()), version);
  }
  for (const char* name : {"httpSign", "httpsSign"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(results[name].value("status", 0), 200) << results[name].dump();
    const json signed_ = json::parse(results[name]["body"].get<std::string>());
    ASSERT_EQ(signed_.size(), 1u) << signed_;
    EXPECT_EQ(signed_[0]["id"], "b1");
    EXPECT_EQ(signed_[0]["kind"], "browser");
    EXPECT_TRUE(VerifiedByOpenssl(signed_[0]["sign"], text, false));
  }
}

}  // namespace
}  // namespace olm::test
