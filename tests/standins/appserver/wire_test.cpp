// The HTTP side of the server calls: form and raw shapes, compressed request
// bodies, answer framing, and requests the server must reject without failing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/password_digest.h"
#include "tests/standins/appserver/gzip_writer.h"
#include "tests/standins/appserver/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace olm::appserver::test {
namespace {

class WireTest : public TServerTest {
 protected:
  void SetUp() override { StartServer(); }
};

TTask Echo(std::string inner = "<A>text</A>") { return {"TEST", {{"action", "echo"}}, std::move(inner)}; }

TTask Blob(size_t size, bool zip) { return {"TEST", {{"action", "blob"}, {"size", std::to_string(size)}}, "", zip}; }

// Clients that connect and send nothing hold the connections they opened, but not
// the server: a call made meanwhile is answered while they are all still open (a
// server that served only a few connections at a time answered it only after their
// time-outs had closed them).
TEST_F(WireTest, IdleConnectionsDoNotHoldUpACall) {
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Server().Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    idle.push_back(socket);
  }
  EXPECT_EQ(Process(Echo(), LoginNobody()).rfind("<TEST>", 0), 0u);
  int closedByServer = 0;
  for (const int socket : idle) {
    char byte = 0;
    if (::recv(socket, &byte, 1, MSG_DONTWAIT) == 0) ++closedByServer;
    ::close(socket);
  }
  EXPECT_EQ(closedByServer, 0);
}

TEST_F(WireTest, FormCallIsLoggedWithItsFieldsInOrderAndWithoutThePassword) {
  LoginNobody();
  const nlohmann::json request = LastRequest();
  EXPECT_EQ(request["shape"], "form");
  EXPECT_EQ(request["method"], "job_process");
  EXPECT_EQ(request["sessionid"], "0");
  ASSERT_EQ(request["fields"].size(), 3u);
  EXPECT_EQ(request["fields"][0][0], "method");
  EXPECT_EQ(request["fields"][1][0], "sessionid");
  EXPECT_EQ(request["fields"][2][0], "task");
  const std::string task = request["task"];
  EXPECT_NE(task.find("PASSWORD=\"***\""), std::string::npos) << task;
  EXPECT_EQ(task.find(PasswordDigest("")), std::string::npos);
  EXPECT_EQ(request["task_name"], "SESSIONPROVIDER");
  EXPECT_EQ(request["action"], "login");
}

TEST_F(WireTest, RawCallsTakeMethodAndSessionFromHeadersPlainOrFramed) {
  const int64_t session = LoginNobody();
  const std::string task = Echo("<A>текст</A>").Xml();
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed);
    const TReply reply = PostRaw("job_process", session, framed ? "gzipv2" + ZlibGzip(task) : task);
    ASSERT_TRUE(reply.Ok);
    EXPECT_NE(ReadAnswer(reply.Body).find("текст"), std::string::npos) << reply.Body;
    const nlohmann::json request = LastRequest();
    EXPECT_EQ(request["shape"], "raw");
    EXPECT_EQ(request["sessionid"], std::to_string(session));
    EXPECT_EQ(request["compressed"], framed);
    EXPECT_EQ(request["task"], task);
  }
}

TEST_F(WireTest, FormBodiesLargerThanEightKilobytesAreServed) {
  // The HTTP library refuses such forms in its plain handlers; ours reads the body itself.
  const std::string big(100000, 'y');
  const std::string answer = Process(Echo("<A>" + big + "</A>"), 0);
  EXPECT_NE(answer.find(big), std::string::npos);
}

// A body is read into memory whole, so one past any real call's size is refused
// before it can take the server's memory; the server goes on serving.
TEST_F(WireTest, BodiesLargerThanSixtyFourMegabytesAreRefused) {
  const std::string huge((64 << 20) + 1, 'y');
  EXPECT_EQ(PostBody(huge, "application/x-www-form-urlencoded").Status, 413);
  EXPECT_EQ(PostRaw("job_process", 0, huge).Status, 413);
  const std::string big(1 << 20, 'y');
  EXPECT_NE(Process(Echo("<A>" + big + "</A>"), 0).find(big), std::string::npos);
}

TEST_F(WireTest, AnswersAreFramedOnlyWhenAskedForAndLargerThanTheThreshold) {
  struct TCase {
    size_t Size;
    bool Zip;
    bool Framed;
  };
  for (const TCase& c : {TCase{8192, true, false}, TCase{8193, true, true}, TCase{8193, false, false},
                         TCase{300000, true, true}}) {
    SCOPED_TRACE(c.Size);
    const TReply reply = PostForm({{"method", "job_process"}, {"sessionid", "0"}, {"task", Blob(c.Size, c.Zip).Xml()}});
    ASSERT_TRUE(reply.Ok);
    EXPECT_EQ(reply.Body.rfind("gzipv2", 0) == 0, c.Framed);
    const std::string payload = ReadAnswer(reply.Body);
    EXPECT_EQ(payload.size(), c.Size);
    EXPECT_EQ(payload.rfind("<TEST>", 0), 0u);
  }
}

TEST_F(WireTest, FramedAnswerIsAGzipMemberThatTheGzipToolReads) {
  const TReply reply = PostForm({{"method", "job_process"}, {"sessionid", "0"}, {"task", Blob(50000, true).Xml()}});
  ASSERT_EQ(reply.Body.rfind("gzipv2", 0), 0u);
  olm::test::TTempDir dir;
  olm::test::WriteFile(dir / "answer.gz", reply.Body.substr(6));
  const std::string command = "gzip -dc '" + (dir / "answer.gz").string() + "' > '" + (dir / "answer").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(olm::test::ReadFile(dir / "answer"), ReadAnswer(reply.Body));
  EXPECT_EQ(olm::test::ReadFile(dir / "answer").size(), 50000u);
}

// Each malformed call gets an "error:" result with the bad-request code, and the
// server goes on serving.
TEST_F(WireTest, MalformedCallsGetAnErrorResult) {
  const std::string echo = Echo().Xml();
  std::string badCrc = "gzipv2" + ZlibGzip(echo);
  badCrc[badCrc.size() - 6] ^= 1;
  struct TCase {
    const char* Name;
    std::function<TReply()> Send;
  };
  const std::vector<TCase> cases = {
      {"unknown method", [&] { return PostForm({{"method", "bogus"}, {"sessionid", "0"}}); }},
      {"no method", [&] { return PostForm({{"sessionid", "0"}, {"task", echo}}); }},
      {"task not XML", [&] { return PostForm({{"method", "job_process"}, {"sessionid", "0"}, {"task", "<A"}}); }},
      {"no task", [&] { return PostForm({{"method", "job_process"}, {"sessionid", "0"}}); }},
      {"sessionid not a number", [&] { return PostForm({{"method", "job_process"}, {"sessionid", "x1"}, {"task", echo}}); }},
      {"bad percent escape", [&] { return PostBody("method=job_process&task=%ZZ", "application/x-www-form-urlencoded"); }},
      {"gzipv2 garbage", [&] { return PostRaw("job_process", 0, "gzipv2 not a member"); }},
      {"gzipv2 bad CRC", [&] { return PostRaw("job_process", 0, badCrc); }},
      {"gzipv2 truncated", [&] { return PostRaw("job_process", 0, badCrc.substr(0, badCrc.size() - 5)); }},
      {"empty raw method", [&] { return PostRaw("", 0, echo); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReply reply = c.Send();
    ASSERT_TRUE(reply.Ok);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body.rfind("error:", 0), 0u) << reply.Body;
    EXPECT_EQ(RootAttr(reply.Body.substr(6), "code"), "100") << reply.Body;
  }
  EXPECT_NE(Process(Echo(), 0).find("<ECHO>"), std::string::npos);
}

}  // namespace
}  // namespace olm::appserver::test
