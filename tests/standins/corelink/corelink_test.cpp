// "corelink.dll" over real CORBA: a session of the updater through the library
// against the stand-in server's CORBA face, the failover between references, a
// lost connection, and the refused SSL set-up.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/boot_log.h"
#include "common/errors.h"
#include "tests/support/temp_dir.h"
#include "updater/server/corba/class_registry.h"
#include "updater/server/corba/com_error.h"
#include "updater/server/corba/corba_intf.h"
#include "updater/server/nserver.h"

extern char** environ;

namespace olm {
namespace {

// olm-appserver with its CORBA face on an ephemeral port; stopped at the end.
class TServerProcess {
 public:
  explicit TServerProcess(const std::vector<std::string>& extra) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args = {OLM_APPSERVER_PROGRAM, "--corba-port", "0", "--no-trust-check"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    // The program prints the CORBA face's address before it serves.
    FILE* out = ::fdopen(pipeFds[0], "r");
    char line[256];
    const std::string prefix = "corba listening on ";
    while (std::fgets(line, sizeof line, out) != nullptr) {
      const std::string text(line);
      if (text.starts_with(prefix)) {
        FAddress = text.substr(prefix.size(), text.find_last_not_of("\r\n") + 1 - prefix.size());
        break;
      }
    }
    std::fclose(out);
    if (FAddress.empty()) throw std::runtime_error("olm-appserver did not start its CORBA face");
  }
  ~TServerProcess() { Stop(); }

  const std::string& Address() const { return FAddress; }
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = 0;
  }

 private:
  pid_t FPid = 0;
  std::string FAddress;
};

class CoreLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitLogFolder();
    Registry().RegisterLibrary(OLM_CORELINK_LIB);
  }
  static TClassRegistry& Registry() {
    static TClassRegistry* const registry = new TClassRegistry();  // the library stays for the process
    return *registry;
  }

  std::shared_ptr<TCorbaIntf> NewIntf(const std::string& server, const std::string& ssl = "") {
    TCorbaConnectionSettings settings;
    settings.Server = server;
    settings.UseSSL = ssl;
    settings.SSLProvider = "CORELINKLib.SSLCertificateProvider";
    return std::make_shared<TCorbaIntf>(settings, "Olm2Clnt.ini", TCorbaEnvironment{&Registry(), {}});
  }
  static std::string EchoTask(const std::string& text) { return "<TEST action=\"echo\" text=\"" + text + "\"/>"; }
};

TEST_F(CoreLinkTest, SessionTasksJobsAndMetadata) {
  TServerProcess process({"--background", "TEST/echo"});
  TNServer server;
  server.Init(NewIntf(process.Address()));
  server.OpenNoBody();
  ASSERT_TRUE(server.Active());
  EXPECT_GT(server.SessionID(), int64_t{1} << 32);  // the face maps the 32 bits back

  // A long task travels framed; the answer is read through the framing.
  const std::string text = "Привет, " + std::string(10000, 'x');
  const std::string started = server.Intf()->ProcessJob(EchoTask(text), true);
  ASSERT_TRUE(started.starts_with("job started:")) << started.substr(0, 200);
  const int32_t job = std::stoi(started.substr(12));
  // Every poll advances the job by one unit of its work amount.
  TNServerJobStatus status;
  for (int poll = 0; poll < 10; ++poll) {
    status = server.GetJobStatus(job);
    if (status.globalCompletionStatus >= status.globalWorkAmount) break;
  }
  EXPECT_GT(status.globalWorkAmount, 0);
  EXPECT_EQ(status.globalCompletionStatus, status.globalWorkAmount);
  EXPECT_EQ(status.globalTaskName, "TEST");
  EXPECT_NE(server.FetchJob(job).find("Привет, xxx"), std::string::npos);

  const int32_t second = server.StartJob(EchoTask("second"));
  EXPECT_TRUE(server.CancelJob(second));
  // A server error result of the status call is raised like over HTTP, its
  // Russian text intact.
  try {
    server.GetJobStatus(987654);
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_NE(error.Code(), E_ABORT_CODE);
    EXPECT_NE(error.Msg().find("Задание не найдено: 987654"), std::string::npos) << error.Msg();
  }

  const TNServerMetadata metadata = server.GetMetadata("BUDGETS");
  EXPECT_FALSE(metadata.Fields.empty());
  server.Close(true);
  EXPECT_FALSE(server.Active());
}

TEST_F(CoreLinkTest, UnansweringReferenceIsSkippedWhenBinding) {
  TServerProcess process({});
  const std::string dead = "127.0.0.1:1";
  TNServer server;
  server.Init(NewIntf(dead + ";" + process.Address()));
  server.OpenNoBody();
  EXPECT_TRUE(server.Active());
  server.Close(true);
}

TEST_F(CoreLinkTest, LostServerIsALostConnection) {
  auto process = std::make_unique<TServerProcess>(std::vector<std::string>{});
  TNServer server;
  server.Init(NewIntf(process->Address()));
  server.OpenNoBody();
  process.reset();
  try {
    server.Intf()->ProcessJob(EchoTask("x"), false);
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), E_ABORT_CODE);
    EXPECT_TRUE(error.Msg().starts_with("Нет соединения с сервером приложений.\r\r")) << error.Msg();
  }
  server.Close(false);
}

TEST_F(CoreLinkTest, SslSetUpIsRefusedRatherThanIgnored) {
  TServerProcess process({});
  TNServer server;
  server.Init(NewIntf(process.Address(), "TRUE"));
  try {
    server.OpenNoBody();
    ADD_FAILURE() << "nothing raised";
  } catch (const EOleSysError& error) {
    EXPECT_NE(std::string(error.what()).find("SSL connections are not available"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(server.Active());
  // The library's ORB keeps the SSL mode: switch it off for the tests after this one.
  const auto orb = Registry().CreateObject(corelink::kORBProviderClassId).As<corelink::IORBSSLSetup>();
  ASSERT_TRUE(orb);
  orb->SetSSLMode(0);
}

}  // namespace
}  // namespace olm
