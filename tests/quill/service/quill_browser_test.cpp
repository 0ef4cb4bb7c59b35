// Debian's Chromium and Firefox ESR, headless, as the service's clients: a page of
// another origin (a server of this test on its own loopback port) calls `quill`
// with fetch over HTTP and HTTPS, including a JSON "Sign" that makes the browser
// send a preflight, and posts what it received back to its own server. Each
// browser trusts the service's certificate through its NSS database (Chromium's in
// its temporary home, Firefox's in its profile), made with certutil; Chromium's
// network log shows the preflights it sent. Also the browser's Local Network Access
// rules for pages of public addresses.

#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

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
  // A header the service does not allow: the preflight's answer refuses it.
  results.unlisted = await call(http + "/?act=GetVersion", {headers: {"X-Unlisted": "1"}});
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

// A home for the browser whose NSS database trusts `certificate` as the server
// certificate it is (certutil's trust "P": a trusted peer, no authority).
::testing::AssertionResult TrustInNssDatabaseAt(const std::filesystem::path& db,
                                                const std::filesystem::path& certificate,
                                                const std::string& trust = "P,,") {
  std::filesystem::create_directories(db);
  const std::string dbArg = "-d 'sql:" + db.string() + "'";
  std::string output;
  if (RunShell("certutil -N " + dbArg + " --empty-password", &output) != 0 ||
      RunShell("certutil -A " + dbArg + " -n olm-quill -t '" + trust + "' -i '" + certificate.string() + "'", &output) != 0)
    return ::testing::AssertionFailure() << output;
  return ::testing::AssertionSuccess();
}

// Chromium's database lives in the home folder.
::testing::AssertionResult TrustInNssDatabase(const std::filesystem::path& home,
                                              const std::filesystem::path& certificate) {
  return TrustInNssDatabaseAt(home / ".pki" / "nssdb", certificate);
}

// Starts a browser (`args`, the program first) with `home` as its HOME, its output
// in `log`, in a process group of its own; -1 when it cannot be started.
pid_t SpawnBrowser(const std::vector<std::string>& args, const std::filesystem::path& home,
                   const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!std::string_view(*entry).starts_with("HOME=")) env.emplace_back(*entry);
  env.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, args.front().c_str(), &files, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// A headless Chromium in a process group of its own, ended with that group.
class TChromium {
 public:
  // Its output goes to `profile`/chromium.log (it talks a lot about the missing
  // desktop bus), its network log to `profile`/netlog.json; `home` is its HOME.
  TChromium(const std::string& url, const std::filesystem::path& profile, const std::filesystem::path& home,
            const std::vector<std::string>& extraArgs = {})
      : FLog(profile / "chromium.log"), FNetLog(profile / "netlog.json") {
    std::vector<std::string> args = {kChromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--disable-quic",
                                           "--no-first-run",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--disable-dev-shm-usage",
                                           "--log-net-log=" + FNetLog.string(),
                                           "--user-data-dir=" + profile.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.push_back(url);
    FPid = SpawnBrowser(args, home, FLog);
  }
  ~TChromium() { Stop(); }
  bool Started() const { return FPid > 0; }
  std::string Log() const { return ReadFile(FLog); }
  // Asks the browser to end (it then completes its network log), waits for it,
  // and kills what is left of its group.
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) != 0; }, std::chrono::seconds(20));
    ::kill(-FPid, SIGKILL);
    ::waitpid(FPid, &status, WNOHANG);
    FPid = -1;
  }
  std::string NetLog() const { return ReadFile(FNetLog); }

 private:
  std::filesystem::path FLog;
  std::filesystem::path FNetLog;
  pid_t FPid = -1;
};

// A headless Firefox ESR with a profile of its own, whose NSS database trusts
// `certificate` as the server certificate it is, in a process group of its own.
class TFirefox {
 public:
  static constexpr const char* kProgram = "/usr/bin/firefox-esr";

  TFirefox(const std::string& url, const std::filesystem::path& profile, const std::filesystem::path& home)
      : FLog(profile / "firefox.log") {
    // No first-run pages, no reports, no updates: only the page.
    WriteFile(profile / "user.js",
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"app.update.auto\", false);\n"
              "user_pref(\"network.captive-portal-service.enabled\", false);\n"
              "user_pref(\"network.connectivity-service.enabled\", false);\n");
    const std::vector<std::string> args = {kProgram, "--headless", "--no-remote", "--profile", profile.string(),
                                           url};
    FPid = SpawnBrowser(args, home, FLog);
  }
  ~TFirefox() {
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

// Whether the network log shows the request line "<method> <target>" sent to the
// service on `port`: each event is one line of the log, and the one of the sent
// request head names its request line and its headers, Host among them.
bool NetLogHasRequest(const std::string& log, const std::string& method, int port, const std::string& target) {
  const std::string line = "\"line\":\"" + method + " " + target + " HTTP/1.1\\r\\n\"";
  const std::string host = "\"Host: 127.0.0.1:" + std::to_string(port) + "\"";
  std::istringstream events(log);
  for (std::string event; std::getline(events, event);)
    if (event.find(line) != std::string::npos && event.find(host) != std::string::npos) return true;
  return false;
}

TEST(TQuillBrowserTest, APageOfAnotherOriginCallsTheServiceOverHttpAndHttps) {
  if (access(kChromium, X_OK) != 0)
    GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs the package chromium)";
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const std::string text = "Подпись из браузера";
  const std::string signBody =
      SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"b1\" kind=\"browser\"", text)));
  TPageServer page(PageHtml(quill.Port(TScheme::Http), quill.Port(TScheme::Https), signBody));
  if (access("/usr/bin/certutil", X_OK) != 0)
    GTEST_SKIP() << "certutil is not installed (scripts/install-deps.sh installs the package libnss3-tools)";
  TTempDir profile;
  TTempDir home;
  ASSERT_TRUE(TrustInNssDatabase(home.Path(), quill.Certificate()));
  TChromium browser("http://127.0.0.1:" + std::to_string(page.Port()) + "/page.html", profile.Path(), home.Path());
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
  // The browser asked first: the JSON POST is no simple request.
  EXPECT_TRUE(results["unlisted"].contains("error")) << results["unlisted"].dump();
  browser.Stop();
  const std::string netLog = browser.NetLog();
  for (const TScheme scheme : {TScheme::Http, TScheme::Https}) {
    SCOPED_TRACE(scheme == TScheme::Http ? "http" : "https");
    EXPECT_TRUE(NetLogHasRequest(netLog, "OPTIONS", quill.Port(scheme), "/?act=Sign"));
    EXPECT_TRUE(NetLogHasRequest(netLog, "POST", quill.Port(scheme), "/?act=Sign"));
    EXPECT_FALSE(NetLogHasRequest(netLog, "OPTIONS", quill.Port(scheme), "/?act=Other"));  // the checker tells apart
  }
}

// The same page in Firefox ESR, which trusts the certificate through the NSS
// database of its profile, as the README tells users to do.
TEST(TQuillBrowserTest, FirefoxCallsTheServiceOverHttpAndHttpsToo) {
  if (access(TFirefox::kProgram, X_OK) != 0)
    GTEST_SKIP() << "Firefox ESR is not installed (Debian's package firefox-esr)";
  if (access("/usr/bin/certutil", X_OK) != 0)
    GTEST_SKIP() << "certutil is not installed (scripts/install-deps.sh installs the package libnss3-tools)";
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const std::string text = "Подпись из Firefox";
  const std::string signBody =
      SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"f1\"", text)));
  TPageServer page(PageHtml(quill.Port(TScheme::Http), quill.Port(TScheme::Https), signBody));
  TTempDir profile;
  TTempDir home;
  ASSERT_TRUE(TrustInNssDatabaseAt(profile.Path(), quill.Certificate(), "CP,,"));
  TFirefox browser("http://127.0.0.1:" + std::to_string(page.Port()) + "/page.html", profile.Path(), home.Path());
  ASSERT_TRUE(browser.Started());
  ASSERT_TRUE(WaitFor([&] { return page.Result().has_value(); }, std::chrono::seconds(120)))
      << "the page did not report; the browser said:\n"
      << browser.Log();
  const json results = json::parse(*page.Result());
  const std::string version = "{\"result\": \"" + TFileVersionInfo::GetFileVerStr(quill.Binary(), true) + "\"}";
  for (const char* name : {"httpVersion", "httpsVersion"})
    EXPECT_EQ(results[name].value("body", results[name].dump()), version) << name;
  for (const char* name : {"httpSign", "httpsSign"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(results[name].value("status", 0), 200) << results[name].dump();
    const json signed_ = json::parse(results[name]["body"].get<std::string>());
    ASSERT_EQ(signed_.size(), 1u) << signed_;
    EXPECT_TRUE(VerifiedByOpenssl(signed_[0]["sign"], text, false));
  }
  // The preflight took place: its answer refused the header the service does not allow.
  EXPECT_TRUE(results["unlisted"].contains("error")) << results["unlisted"].dump();
}

// The browser's rules for pages of public addresses that call a local service: a
// page whose address counts as public may reach the service only when the managed
// policy "LocalNetworkAccessAllowedForUrls" names its origin (or the user allowed
// it). The page is served from loopback; the browser is told to count its address
// as public.
class TLocalNetworkAccessTest : public ::testing::Test {
 protected:
  static constexpr const char* kPolicyFolder = "/etc/chromium/policies/managed";
  static constexpr const char* kPolicyFile = "/etc/chromium/policies/managed/olm-quill-test.json";

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove(kPolicyFile, ec);
  }

  // GetVersion over both ports from a page counted as public; what the page got.
  json CallFromAPublicPage() {
    TPageServer page(R"(<!doctype html><html><body><script>
async function call(url) {
  try { const r = await fetch(url); return {status: r.status, body: await r.text()}; }
  catch (e) { return {error: String(e)}; }
}
(async () => {
  const results = {};
  results.http = await call("http://127.0.0.1:)" + std::to_string(FQuill.Port(TScheme::Http)) + R"(/?act=GetVersion");
  results.https = await call("https://127.0.0.1:)" + std::to_string(FQuill.Port(TScheme::Https)) + R"(/?act=GetVersion");
  await fetch("/result", {method: "POST", body: JSON.stringify(results)});
})();
</script></body></html>)");
    FPagePort = page.Port();
    if (FWithPolicy) WritePolicy();
    TTempDir profile;
    TTempDir home;
    EXPECT_TRUE(TrustInNssDatabase(home.Path(), FQuill.Certificate()));
    const std::string origin = "127.0.0.1:" + std::to_string(page.Port());
    TChromium browser("http://" + origin + "/page.html", profile.Path(), home.Path(),
                      {"--ip-address-space-overrides=" + origin + "=public"});
    EXPECT_TRUE(browser.Started());
    if (!WaitFor([&] { return page.Result().has_value(); }, std::chrono::seconds(90)))
      return json{{"failed", browser.Log()}};
    return json::parse(*page.Result());
  }

  void WritePolicy() {
    std::filesystem::create_directories(kPolicyFolder);
    WriteFile(kPolicyFile, json{{"LocalNetworkAccessAllowedForUrls",
                                 {"http://127.0.0.1:" + std::to_string(FPagePort)}}}
                               .dump());
  }

  bool Usable() {
    if (access(kChromium, X_OK) != 0 || access("/usr/bin/certutil", X_OK) != 0) return false;
    std::error_code ec;
    std::filesystem::create_directories(kPolicyFolder, ec);
    return !ec && access(kPolicyFolder, W_OK) == 0;
  }

  TQuillProcess FQuill;
  bool FWithPolicy = false;
  int FPagePort = 0;
};

TEST_F(TLocalNetworkAccessTest, APublicPageNeedsThePolicyThatNamesItsOrigin) {
  if (!Usable())
    GTEST_SKIP() << "needs Chromium, certutil and a writable " << kPolicyFolder << " (root)";
  ASSERT_TRUE(FQuill.WaitReady());
  const json refused = CallFromAPublicPage();
  ASSERT_FALSE(refused.contains("failed")) << refused["failed"];
  for (const char* port : {"http", "https"})
    EXPECT_TRUE(refused[port].contains("error")) << port << ": " << refused[port].dump();
  FWithPolicy = true;
  const json allowed = CallFromAPublicPage();
  ASSERT_FALSE(allowed.contains("failed")) << allowed["failed"];
  for (const char* port : {"http", "https"})
    EXPECT_EQ(allowed[port].value("status", 0), 200) << port << ": " << allowed[port].dump();
}

}  // namespace
}  // namespace olm::test
