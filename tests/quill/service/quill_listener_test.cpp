// The real `quill` against hostile clients: idle and slow connections do not hold
// up the answers, oversize bodies of every framing are refused with the memory of
// the process staying bounded, and whatever the HTTP layer refuses by itself comes
// back in the service's own form (cross-origin headers, JSON error answer).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/spool_file.h"
#include "tests/quill/service/quill_test_support.h"

namespace olm::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An open client socket; closed with the object.
class TSocket {
 public:
  explicit TSocket(int port) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TSocket() {
    if (FFd >= 0) ::close(FFd);
  }
  TSocket(TSocket&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  bool Open() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  bool Send(std::string_view text) const {
    return ::send(FFd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

 private:
  int FFd;
};

// Status, headers and body of a raw HTTP answer (status 0 when there is none).
TReply ParseReply(const std::string& text) {
  TReply reply;
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || headEnd == std::string::npos) return reply;
  reply.Status = std::stoi(text.substr(9, 3));
  std::size_t line = text.find("\r\n") + 2;
  while (line < headEnd) {
    const std::size_t end = text.find("\r\n", line);
    const std::string field = text.substr(line, end - line);
    const std::size_t colon = field.find(':');
    std::string name = field.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.Headers.emplace(name, field.substr(field.find_first_not_of(' ', colon + 1)));
    line = end + 2;
  }
  reply.Body = text.substr(headEnd + 4);
  return reply;
}

// Whether `text` holds a whole answer (its head and Content-Length bytes of body).
bool ReplyComplete(const std::string& text) {
  const TReply reply = ParseReply(text);
  return reply.Status != 0 && reply.Body.size() >= std::stoul("0" + reply.Header("Content-Length"));
}

// Sends `head`, then `piece` over and over up to `total` bytes (then `tail`), while
// watching for the answer; stops sending as soon as a whole answer has come.
// Returns what came back.
std::string StreamBody(int port, const std::string& head, const std::string& piece, std::size_t total,
                       const std::string& tail = {}) {
  TSocket socket(port);
  if (!socket.Open() || !socket.Send(head)) return {};
  std::string reply;
  std::size_t sent = 0;
  bool sending = true;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !ReplyComplete(reply)) {
    pollfd fd{socket.Fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&fd, 1, 10000) <= 0) break;
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    } else if (fd.revents & POLLOUT) {
      const bool last = sent + piece.size() >= total;
      const ssize_t put = ::send(socket.Fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && errno != EAGAIN) sending = false;
      if (put > 0) sent += static_cast<std::size_t>(put);
      if (last && put == static_cast<ssize_t>(piece.size())) {
        if (!tail.empty()) socket.Send(tail);
        sending = false;
      }
    }
  }
  return reply;
}

// The peak and the present resident size of a process, in bytes.
struct TMemory {
  std::size_t Peak = 0;
  std::size_t Resident = 0;
};
TMemory MemoryOf(pid_t pid) {
  TMemory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const auto kilobytes = [&] { return std::stoul(line.substr(line.find(':') + 1)) * 1024; };
    if (line.starts_with("VmHWM:")) memory.Peak = kilobytes();
    if (line.starts_with("VmRSS:")) memory.Resident = kilobytes();
  }
  return memory;
}

std::string HostLine(int port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A refusal of the HTTP layer is answered as every failed request is: status 200,
// the headers of every answer, and the JSON error whose message names the
// `reason`; the connection then closes.
void ExpectRefusal(const TReply& reply, const std::string& reason) {
  ExpectCommonHeaders(reply);  // status 200 among them
  EXPECT_EQ(reply.Header("Connection"), "close");
  const json body = json::parse(reply.Body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << reply.Body;
  EXPECT_EQ(body.value("ErrorCode", ""), "4294967295") << reply.Body;
  EXPECT_EQ(body.value("ErrorMsg", ""), "Запрос отклонён: " + reason) << reply.Body;
}

// The reasons of the refusals, as their messages give them.
const std::string kTooLarge = "тело запроса больше 64 МБ";
const std::string kTooSlow = "клиент не передал запрос за отведённое время";
const std::string kLongUrl = "слишком длинная строка запроса (URL)";
const std::string kLongHead = "слишком длинные заголовки запроса";
const std::string kBadLength = "неверный заголовок Content-Length";
const std::string kBadEncoding = "неверный заголовок Transfer-Encoding или разметка тела";
const std::string kBadRequest = "неверная разметка HTTP-запроса";

constexpr std::size_t kOversize = 300u << 20;
constexpr std::size_t kBodyLimit = 64u << 20;

class TQuillListenerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::RaiseOpenFileLimit();  // some tests hold more than 1024 sockets
    FQuill = new TQuillProcess();
    ASSERT_TRUE(FQuill->WaitReady());
  }
  static void TearDownTestSuite() {
    delete FQuill;
    FQuill = nullptr;
  }
  static TQuillProcess& Quill() { return *FQuill; }
  static int HttpPort() { return FQuill->Port(TScheme::Http); }

  static TQuillProcess* FQuill;
};
TQuillProcess* TQuillListenerTest::FQuill = nullptr;

TEST_F(TQuillListenerTest, IdleAndSlowHeaderConnectionsHoldUpNeitherGetVersionNorSign) {
  for (const TScheme scheme : {TScheme::Http, TScheme::Https}) {
    SCOPED_TRACE(scheme == TScheme::Http ? "HTTP" : "HTTPS");
    const int port = Quill().Port(scheme);
    std::vector<TSocket> idle;
    for (int i = 0; i < 1000; ++i) idle.emplace_back(port);
    std::vector<TSocket> slow;
    for (int i = 0; i < 100; ++i) slow.emplace_back(port);
    ASSERT_TRUE(std::all_of(idle.begin(), idle.end(), [](const TSocket& s) { return s.Open(); }));
    ASSERT_TRUE(std::all_of(slow.begin(), slow.end(), [](const TSocket& s) { return s.Open(); }));

    // The slow clients send one byte of their head every 2 s while the test runs.
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread trickle([&] {
      const std::string head = "GET /?act=GetVersion HTTP/1.1\r\n" + HostLine(port);
      std::unique_lock lock(mutex);
      for (std::size_t at = 0; !done && at < head.size(); ++at) {
        for (const TSocket& socket : slow) socket.Send(head.substr(at, 1));
        wake.wait_for(lock, 2s, [&] { return done; });
      }
    });

    const auto start = std::chrono::steady_clock::now();
    const TReply version = Quill().Get("/?act=GetVersion", scheme);
    const auto versionTime = std::chrono::steady_clock::now() - start;
    ExpectCommonHeaders(version);
    EXPECT_TRUE(version.Body.starts_with("{\"result\": \"")) << version.Body;
    EXPECT_LT(versionTime, 5s);

    const auto signStart = std::chrono::steady_clock::now();
    const TReply sign = Quill().PostJson(
        "/?act=Sign", SignBody(kPlain2012, CertBase64("user2012.pem"), XmlOf(DocItem("id=\"1\"", "Текст"))), scheme);
    const auto signTime = std::chrono::steady_clock::now() - signStart;
    const json signature = json::parse(sign.Body, nullptr, false);
    ASSERT_TRUE(signature.is_array() && signature.size() == 1) << sign.Body;
    EXPECT_TRUE(VerifiedByOpenssl(signature[0]["sign"].get<std::string>(), "Текст", false));
    EXPECT_LT(signTime, 5s);

    {
      std::lock_guard lock(mutex);
      done = true;
    }
    wake.notify_all();
    trickle.join();
  }
}

TEST_F(TQuillListenerTest, OversizeBodiesOfEveryFramingAreRefusedWithBoundedMemory) {
  // A fresh process: its peak resident size is the measure.
  TQuillProcess quill;
  ASSERT_TRUE(quill.WaitReady());
  const int port = quill.Port(TScheme::Http);
  ASSERT_EQ(quill.Get("/?act=GetVersion").Status, 200);
  const TMemory before = MemoryOf(quill.Pid());
  ASSERT_GT(before.Peak, 0u);

  const std::string data(64 << 10, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  const std::string post = "POST /?act=Sign HTTP/1.1\r\n" + HostLine(port) + "Content-Type: application/json\r\n";

  // Chunked: refused once the counted bytes pass the limit.
  const TReply chunked = ParseReply(StreamBody(port, post + "Transfer-Encoding: chunked\r\n\r\n",
                                               size + data + "\r\n", kOversize, "0\r\n\r\n"));
  ExpectRefusal(chunked, kTooLarge);
  // A declared length past the limit: refused on the head alone.
  const TReply declared = ParseReply(
      StreamBody(port, post + "Content-Length: " + std::to_string(kOversize) + "\r\n\r\n", data, kOversize));
  ExpectRefusal(declared, kTooLarge);
  // Without a length a request has no body: answered at once, what follows is dropped.
  const TReply lengthless = ParseReply(StreamBody(
      port, "POST /?act=GetVersion HTTP/1.1\r\n" + HostLine(port) + "Content-Type: text/plain\r\n\r\n", data,
      kOversize));
  ExpectCommonHeaders(lengthless);
  EXPECT_TRUE(lengthless.Body.starts_with("{\"result\": \"")) << lengthless.Body;

  const TMemory after = MemoryOf(quill.Pid());
  EXPECT_LT(after.Peak - before.Peak, kBodyLimit)
      << "peak " << before.Peak / 1024 << " kB before, " << after.Peak / 1024 << " kB after";
  // The service still answers.
  EXPECT_EQ(quill.Get("/?act=GetVersion").Status, 200);
}

TEST_F(TQuillListenerTest, ALargeBodyUnderTheLimitStillReachesTheMethod) {
  // Collected whole (in a spool file past 1 MB) and parsed: the JSON object without
  // the members of Sign gives the method's error answer, not a refusal.
  const std::string body = "{\"pad\":\"" + std::string(3u << 20, 'a') + "\"}";
  const std::string head = "POST /?act=Sign HTTP/1.1\r\n" + HostLine(HttpPort()) +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
  const TReply reply = ParseReply(StreamBody(HttpPort(), head + body, {}, 0));
  ExpectCommonHeaders(reply);
  const TErrorAnswer error = ErrorOf(reply);
  EXPECT_FALSE(error.Message.empty());
  EXPECT_EQ(error.Message.find("Запрос отклонён"), std::string::npos) << error.Message;
}

// Whether the server has closed `socket` (end of stream or reset), without waiting.
bool ClosedByServer(const TSocket& socket) {
  pollfd fd{socket.Fd(), POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0) return false;
  char byte;
  return ::recv(socket.Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

TEST(TQuillListenerLimitsTest, AtTheConnectionCapTheOldestIdleConnectionsMakeRoom) {
  platform::RaiseOpenFileLimit();
  TQuillStart start;
  start.Env["OLM_QUILL_MAX_CONNECTIONS"] = "50";
  TQuillProcess quill(start);
  ASSERT_TRUE(quill.WaitReady());
  const int port = quill.Port(TScheme::Http);

  // The oldest connection has sent its head and waits to send its body: it is not
  // idle, and stays while idle ones can go.
  TSocket sending(port);
  const std::string body = "{}";
  ASSERT_TRUE(sending.Send("POST /?act=GetVersion HTTP/1.1\r\n" + HostLine(port) +
                           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  std::string continued;
  ASSERT_TRUE(WaitFor([&] {
    char buffer[256];
    const ssize_t got = ::recv(sending.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) continued.append(buffer, static_cast<std::size_t>(got));
    return continued.find("\r\n\r\n") != std::string::npos;
  }));

  std::vector<TSocket> idle;
  for (int i = 0; i < 80; ++i) idle.emplace_back(port);
  const TReply version = quill.Get("/?act=GetVersion");
  ExpectCommonHeaders(version);
  EXPECT_TRUE(version.Body.starts_with("{\"result\": \"")) << version.Body;

  // 1 + 80 + 1 connections for 50 places: the oldest idle ones have gone.
  EXPECT_TRUE(WaitFor([&] { return std::all_of(idle.begin(), idle.begin() + 30, ClosedByServer); }, 10s));
  EXPECT_TRUE(std::none_of(idle.end() - 40, idle.end(), ClosedByServer));
  ASSERT_TRUE(sending.Send(body));
  std::string reply;
  ASSERT_TRUE(WaitFor([&] {
    char buffer[4096];
    const ssize_t got = ::recv(sending.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
    return got == 0 || ReplyComplete(reply);
  }));
  ExpectCommonHeaders(ParseReply(reply));
}

struct TSlowCase {
  const char* Name;
  TScheme Port;
  std::string Text;    // sent, then nothing more
  std::string Reason;  // of the refusal; empty: closed without an answer
};

TEST(TQuillListenerLimitsTest, ClientsThatStallAreCutOffAndAnsweredWhereTheyCanBe) {
  TQuillStart start;
  start.Env["OLM_QUILL_CLIENT_TIMEOUT_MS"] = "300";
  TQuillProcess quill(start);
  ASSERT_TRUE(quill.WaitReady());
  const std::string host = HostLine(quill.Port(TScheme::Http));
  const std::vector<TSlowCase> cases = {
      {"idle", TScheme::Http, "", ""},
      {"idle before the TLS handshake", TScheme::Https, "", ""},
      {"part of a head", TScheme::Http, "GET /?act=GetVersion HTTP/1.1\r\n" + host, kTooSlow},
      {"part of a body",
       TScheme::Http,
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\n{\"Params\":", kTooSlow},
      {"part of a chunked body",
       TScheme::Http,
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"Params\":", kTooSlow},
  };
  for (const TSlowCase& item : cases) {
    SCOPED_TRACE(item.Name);
    const std::string raw = RawExchange(quill.Port(item.Port), item.Text);
    if (item.Reason.empty())
      EXPECT_EQ(raw, "");
    else
      ExpectRefusal(ParseReply(raw), item.Reason);
  }
}

struct TRawCase {
  const char* Name;
  std::string Request;  // after the request line's method
  std::string Reason;   // of the refusal; empty: routed, answered {"result": "Ok"}
};

TEST_F(TQuillListenerTest, WhatTheHttpLayerRefusesComesBackInTheServiceForm) {
  const std::string host = HostLine(HttpPort());
  const std::string longText(20000, 'a');
  const std::vector<TRawCase> cases = {
      // Methods without a route of their own reach the router like OPTIONS.
      {"PROPFIND", "PROPFIND / HTTP/1.1\r\n" + host + "Depth: 1\r\n\r\n", ""},
      {"MKCOL", "MKCOL /folder HTTP/1.1\r\n" + host + "\r\n", ""},
      {"PATCH without a length", "PATCH /?act=Sign HTTP/1.1\r\n" + host + "\r\n", ""},
      {"long URL", "GET /?act=GetVersion&x=" + longText + " HTTP/1.1\r\n" + host + "\r\n", kLongUrl},
      {"long header", "GET /?act=GetVersion HTTP/1.1\r\n" + host + "X-Long: " + longText + "\r\n\r\n", kLongHead},
      {"Content-Length not a number",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: abc\r\n\r\n{}", kBadLength},
      {"negative Content-Length", "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", kBadLength},
      {"two Content-Lengths",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", kBadLength},
      {"Content-Length past the limit",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: 70000000\r\n\r\n", kTooLarge},
      {"length and chunked",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", kBadEncoding},
      {"transfer coding not ending in chunked",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n{}", kBadEncoding},
      {"bad chunk size",
       "POST /?act=Sign HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", kBadEncoding},
      {"bad request line", "GET /?act=GetVersion HTTP/9\r\n" + host + "\r\n", kBadRequest},
      {"bad header line", "GET /?act=GetVersion HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", kBadRequest},
  };
  for (const TRawCase& item : cases) {
    SCOPED_TRACE(item.Name);
    const std::string raw = RawExchange(HttpPort(), item.Request);
    const TReply reply = ParseReply(raw);
    if (item.Reason.empty()) {
      ExpectCommonHeaders(reply);
      EXPECT_EQ(reply.Body, "{\"result\": \"Ok\"}") << raw;
    } else {
      ExpectRefusal(reply, item.Reason);
    }
  }
}

TEST_F(TQuillListenerTest, AClientThatAsksToContinueGetsToSendItsBody) {
  const std::string body = "{\"Params\":\"\",\"Cert\":\"\",\"XMLData\":\"<a/>\"}";
  TSocket socket(HttpPort());
  ASSERT_TRUE(socket.Send("POST /?act=GetVersion HTTP/1.1\r\n" + HostLine(HttpPort()) +
                          "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  std::string reply;
  char buffer[4096];
  ASSERT_TRUE(WaitFor(
      [&] {
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
        return reply.find("\r\n\r\n") != std::string::npos;
      },
      10s));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << reply;
  ASSERT_TRUE(socket.Send(body));
  ASSERT_TRUE(WaitFor(
      [&] {
        const ssize_t got = ::recv(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) reply.append(buffer, static_cast<std::size_t>(got));
        return got == 0 || ReplyComplete(reply.substr(reply.find("\r\n\r\n") + 4));
      },
      10s));
  const TReply answer = ParseReply(reply.substr(reply.find("\r\n\r\n") + 4));
  ExpectCommonHeaders(answer);
  EXPECT_TRUE(answer.Body.starts_with("{\"result\": \"")) << answer.Body;
}

}  // namespace
}  // namespace olm::test
