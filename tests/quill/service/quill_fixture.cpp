/*
 * Starts a real server process from a private folder and gives tests the clients to probe it. The
 * constructor prepares the folder, has the binary make its certificate, builds the child's
 * environment and spawns it; WaitReady then polls until both ports accept, so requests belong
 * after it. WaitReady and WaitExit share one exit record, because a child's status can be
 * collected only once. Request goes through cpp-httplib, while RawExchange and TlsHandshake work
 * on plain loopback sockets for input a normal client would not send.
 */
#include "tests/quill/service/quill_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/process.h"
#include "tests/quill/crypto/crypto_test_support.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace olm::test {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Set after connecting, so it bounds each later read to 10 seconds, not the connect. A silent
  // server then ends the loop in RawExchange and the handshake in TlsHandshake instead of hanging
  // the test.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

bool Accepts(int port) {
  const int fd = Connect(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

}  // namespace

std::string TReply::Header(const std::string& name) const {
  const auto found = Headers.find(Lower(name));
  return found == Headers.end() ? std::string() : found->second;
}

bool TReply::HasHeader(const std::string& name) const { return Headers.count(Lower(name)) > 0; }

// The port stays 0 in the zeroed address, which makes the kernel pick an unused one at bind;
// getsockname reads the choice back.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string RawExchange(int port, const std::string& text) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  // Stops at end of stream (0) as well as on an error or receive timeout (-1), so whatever arrived
  // before that is still returned.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// The versions are OpenSSL protocol constants. The client context keeps its default of not
// verifying the peer, so an untrusted certificate does not make the result false.
bool TlsHandshake(int port, int minVersion, int maxVersion) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Security level 0 lets this client offer the old versions at all.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, minVersion);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  SSL* ssl = SSL_new(ctx);
  const int fd = Connect(port);
  bool ok = false;
  if (fd >= 0) {
    SSL_set_fd(ssl, fd);
    ok = SSL_connect(ssl) == 1;
    ::close(fd);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return ok;
}

TQuillProcess::TQuillProcess(const TQuillStart& start)
    : FFolder(FRoot.Path() / "program"), FCertificateFolder(start.CertificateFolder) {
  ProvisionedFolder();
  fs::create_directories(FFolder);
  fs::copy_file(OLM_QUILL_BIN, Binary());
  if (start.WithAdapter) fs::copy_file(OLM_CRYPTO_ADAPTER_BIN, FFolder / "TivCryptoApiAdapter32.dll");
  std::string output;
  if (RunShell("'" + Binary().string() + "' --make-certificate", &output) != 0)
    ADD_FAILURE() << "--make-certificate failed: " << output;
  // Removed only after the program has made the pair, which leaves a certificate without its key.
  if (!start.WithKey) fs::remove(FFolder / "srvkey.pem");

  FHttpPort = start.HttpPort.value_or(FreePort());
  FHttpsPort = start.HttpsPort.value_or(FreePort());
  std::map<std::string, std::string> env;
  for (char** item = environ; *item; ++item) {
    const std::string text = *item;
    // Splits at the first equals sign, so a value may contain more: "A=b=c" gives A the value
    // "b=c".
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  env["OLM_QUILL_HTTP_PORT"] = std::to_string(FHttpPort);
  env["OLM_QUILL_HTTPS_PORT"] = std::to_string(FHttpsPort);
  env["OLM_CRYPTOADAPTER_LOG"] = (FRoot.Path() / "adapter.log").string();
  env["OLM_UI"] = "headless";
  // Applied last, so a test's entry replaces an inherited or fixture value of the same name.
  for (const auto& [name, value] : start.Env) env[name] = value;
  std::vector<std::string> texts;
  for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
  // Pointers are taken only once `texts` is complete, since its growth would move the strings. It
  // must also outlive the spawn call.
  std::vector<char*> envp;
  for (std::string& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  const std::string program = Binary().string();
  const std::string folderSwitch = "--certificate-folder=" + FCertificateFolder.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  if (!FCertificateFolder.empty()) argv.push_back(const_cast<char*>(folderSwitch.c_str()));
  argv.push_back(nullptr);
  if (::posix_spawn(&FPid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "posix_spawn failed";
    FPid = -1;
  }
}

TQuillProcess::~TQuillProcess() {
  // With FExit set the child is already reaped and its number may belong to another process. A pid
  // of -1 would make kill address every process it may signal.
  if (FPid > 0 && !FExit) {
    ::kill(FPid, SIGKILL);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
}

bool TQuillProcess::WaitReady(std::chrono::seconds timeout) {
  return WaitFor(
      [&] {
        if (FExit) return true;
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
          // Keeps the status for later calls, as a second waitpid would find no child. A death by
          // signal 9 is recorded as 137.
          FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        }
        // Reached only while the child runs; each poll opens and closes a probe connection per
        // port.
        return Accepts(FHttpPort) && Accepts(FHttpsPort);
      },
      timeout) &&
         !FExit;
}

std::optional<int> TQuillProcess::WaitExit(std::chrono::seconds timeout) {
  if (FExit) return FExit;
  // The poll's own result is not needed: FExit stays empty on a timeout.
  WaitFor(
      [&] {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) != FPid) return false;
        FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return FExit;
}

std::optional<int> TQuillProcess::Terminate() {
  if (!FExit) ::kill(FPid, SIGTERM);
  return WaitExit();
}

TReply TQuillProcess::Request(TScheme scheme, const std::string& method, const std::string& target,
                              const std::string& body, const std::string& contentType,
                              const std::vector<std::pair<std::string, std::string>>& headers) const {
  std::unique_ptr<httplib::ClientImpl> client;
  if (scheme == TScheme::Https) {
    auto tls = std::make_unique<httplib::SSLClient>("127.0.0.1", FHttpsPort);
    // The served certificate itself is the trust anchor, so verification succeeds without a system
    // authority.
    tls->set_ca_cert_path(Certificate().c_str());
    tls->enable_server_certificate_verification(true);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>("127.0.0.1", FHttpPort);
  }
  client->set_read_timeout(60, 0);
  httplib::Request request;
  request.method = method;
  request.path = target;
  for (const auto& [name, value] : headers) request.headers.emplace(name, value);
  // Headers are a multimap, so this adds to a Content-Type given in `headers` instead of replacing
  // it.
  if (!contentType.empty()) request.headers.emplace("Content-Type", contentType);
  request.body = body;
  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  TReply reply;
  // Status is still 0 here, which tells callers that no answer came.
  if (!client->send(request, response, error)) return reply;
  reply.Status = response.status;
  // Names are lowered to match the lookups in Header and HasHeader.
  for (const auto& [name, value] : response.headers) reply.Headers.emplace(Lower(name), value);
  reply.Body = response.body;
  return reply;
}

// A log that was never created reads as no calls.
std::vector<std::string> TQuillProcess::AdapterCalls() const {
  std::vector<std::string> lines;
  std::ifstream in(FRoot.Path() / "adapter.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int TQuillProcess::CountCalls(const std::string& prefix) const {
  const auto lines = AdapterCalls();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

bool TQuillProcess::AdapterLoaded() const {
  // Linux lists the files mapped into a process here, so the answer holds for this moment only; an
  // unreadable list gives false.
  std::ifstream maps("/proc/" + std::to_string(FPid) + "/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("TivCryptoApiAdapter32.dll") != std::string::npos;
}

}  // namespace olm::test
