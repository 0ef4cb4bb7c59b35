// The real updater against a server that stalls or trickles, and the end of the
// user's session (SIGTERM) while it waits: for the server, for the client process.
// Also the instance prefix in the boot log's name.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/updater/e2e/client_fixture.h"

namespace olm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const TFileTree kStallReference = {
    {"lib1.bpl", "library one, new"},
    {"Reports/b.rpt", "report b, version 2, longer"},
};
const TFileTree kStallOldClient = {
    {"old.bpl", "a library the reference no longer has"},
    {"Reports/b.rpt", "report b, version 1"},
    {"notes.txt", "not under any mask: left alone"},
};

// What the session end is allowed: two seconds, plus slack for a loaded machine.
constexpr auto kSessionEndDeadline = 2s + 1500ms;

class StallE2ETest : public ::testing::Test, public TClientFixture {
 protected:
  void SetUp() override {
    WriteTree(Reference(), kStallReference);
    fs::copy_file(Client() / "ClientShell.exe", Reference() / "ClientShell.exe");
    WriteTree(Client(), kStallOldClient);
  }

  // Every "get_file" answer goes out a byte at a time, `pauseMs` apart.
  void StartTricklingServer(int pauseMs) {
    StartServer({{"faults", {{{"kind", "trickle"}, {"action", "get_file"}, {"ms", pauseMs}}}}});
  }

  // Adds keys to the connection file's HTTP section.
  void AddHttpKeys(const std::string& lines) {
    const fs::path ini = Client() / "Olm2Clnt.ini";
    WriteFile(ini, ReadFile(ini) + lines);
  }

  bool ServerSaw(const std::string& action) const {
    const std::vector<std::string> actions = TaskActions();
    return std::find(actions.begin(), actions.end(), action) != actions.end();
  }

  // Whether the process has ended by the session-end deadline.
  static bool EndsInTime(const TUpdaterRun& run) {
    const std::optional<platform::TProcessHandle> handle = platform::TProcessHandle::Open(run.Pid());
    return !handle || handle->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(
                          kSessionEndDeadline)) == platform::TWaitResult::Ended;
  }
};

// The answer stalls after its first byte (a trickle with a ten-minute pause; the
// steady trickle of a byte every two seconds is cut the same way, see the HTTP
// tests). The stall fails the request as a lost server does.
TEST_F(StallE2ETest, AStalledServerFailsTheUpdateAndGivesTheClientBack) {
  StartTricklingServer(600'000);
  AddHttpKeys("StallTimeout=2\r\n");
  EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/USER:ivanov"}), 1);
  EXPECT_EQ(ReadTree(Client()), kStallOldClient);
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "ENError: Нет соединения с сервером приложений.")) << log;
  EXPECT_TRUE(Contains(log, "Ошибка в процессе обновления.")) << log;
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/USER:ivanov /AFTERUPDATE"}));
}

TEST_F(StallE2ETest, SessionEndDuringAStalledTransferEndsTheUpdaterAtOnce) {
  StartTricklingServer(600'000);  // no stall time-out of our own: the default minute
  const auto run = Start({"/UPDATEMODE"});
  ASSERT_TRUE(WaitFor([&] { return ServerSaw("CLIENTUPDATE/get_file"); }));
  ::kill(run->Pid(), SIGTERM);
  EXPECT_TRUE(EndsInTime(*run)) << "still running after the session end";
  EXPECT_EQ(run->Wait(), 143);
  EXPECT_EQ(ReadTree(Client()), kStallOldClient);
  EXPECT_TRUE(ClientStartsNow().empty()) << "no client start while the session ends";
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "System shutdown signal received.\r\n")) << log;
  EXPECT_FALSE(Contains(log, "Ошибка в процессе обновления.")) << "no error is reported";
}

TEST_F(StallE2ETest, SessionEndWhileWaitingForTheClientProcessEndsTheUpdaterAtOnce) {
  StartServer();
  TRootProcess root;
  const auto run = Start({"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root.Pid())});
  ASSERT_TRUE(WaitFor([&] { return Contains(BootLog(), "Waiting for the client process"); }));
  ::kill(run->Pid(), SIGTERM);
  EXPECT_TRUE(EndsInTime(*run)) << "still waiting after the session end";
  EXPECT_EQ(run->Wait(), 143);
  EXPECT_EQ(ReadTree(Client()), kStallOldClient);
  EXPECT_FALSE(Contains(BootLog(), "Update kind:"));
  EXPECT_TRUE(ClientStartsNow().empty());
}

// The prefix comes from the command line: whatever it holds, the log stays one
// file in the log folder, escaped as the lock names are, and keeps its lines.
TEST_F(StallE2ETest, ThePrefixIsEscapedIntoTheBootLogsName) {
  StartServer();
  const fs::path logFolder = Root() / "data/ClientUpdater/ClientLog";
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "OlmBoot_..%2Fx.log"},
      {"a/b", "OlmBoot_a%2Fb.log"},
  };
  for (const auto& [prefix, file] : cases) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/PREFIX:" + prefix}), 0);
    ASSERT_TRUE(fs::exists(logFolder / file));
    const std::string log = ReadFile(logFolder / file);
    EXPECT_TRUE(Contains(log, "Updater is starting..\r\n"));
    EXPECT_TRUE(Contains(log, "Connection close: ok\r\n"));
  }
  EXPECT_FALSE(fs::exists(logFolder.parent_path() / "x.log"));
  for (const auto& entry : fs::recursive_directory_iterator(Root() / "data")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), logFolder) << entry.path();
    }
  }
}

}  // namespace
}  // namespace olm::test
