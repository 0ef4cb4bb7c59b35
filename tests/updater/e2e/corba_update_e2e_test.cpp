// The updater program end to end over CORBA: the connection file selects the
// CORBA transport, the updater serves the server-interface objects from its
// temporary copy of "corelink.dll", and reaches the stand-in server's CORBA face.

#ifdef OLM_APPSERVER_CORBA  // a build without omniORB has no CORBA face

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime_dir.h"
#include "standins/appserver/corba_face.h"
#include "tests/updater/e2e/client_fixture.h"

namespace olm::test {
namespace {

namespace fs = std::filesystem;

const TFileTree kCorbaReference = {
    {"lib1.bpl", "library one, new"},
    {"Reports/a.rpt", "report a"},
};
const TFileTree kCorbaOldClient = {
    {"old.bpl", "a library the reference no longer has"},
    {"notes.txt", "not under any mask: left alone"},
};

// A loopback port that nothing listens on.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class CorbaUpdateE2ETest : public ::testing::Test, public TClientFixture {
 protected:
  void SetUp() override {
    WriteTree(Reference(), kCorbaReference);
    fs::copy_file(Client() / "ClientShell.exe", Reference() / "ClientShell.exe");
    WriteTree(Client(), kCorbaOldClient);
    fs::copy_file(OLM_CORELINK_LIB, Client() / "corelink.dll");
  }

  // The stand-in server with its CORBA face; the connection file names only the
  // CORBA face.
  void StartCorbaServer(const nlohmann::json& config = nlohmann::json::object()) {
    StartServer(config);
    FCorba = std::make_unique<appserver::TCorbaFace>(Server().State(), 0);
    FCorba->Start();
    WriteCorbaIni(FCorba->Address());
  }
  void WriteCorbaIni(const std::string& server) const {
    WriteFile(Client() / "Olm2Clnt.ini", "[SERVER]\r\nServerMode=CORBA\r\n[CORBA]\r\nServer=" + server + "\r\n");
  }

  static fs::path Copy() { return platform::PrivateTempFolder() / "corelink.dll.!!!"; }

  // Whether process `pid` has the temporary copy mapped.
  static bool MapsCopy(pid_t pid) {
    const std::string maps = ReadFile("/proc/" + std::to_string(pid) + "/maps");
    return Contains(maps, Copy().string());
  }

  std::unique_ptr<appserver::TCorbaFace> FCorba;  // stopped before the server goes
};

TEST_F(CorbaUpdateE2ETest, UnattendedUpdateThroughTheCopiedLibrary) {
  // The first piece is held back, so the running updater can be looked at.
  StartCorbaServer({{"faults", {{{"kind", "delay"}, {"action", "get_file"}, {"times", 1}, {"ms", 3000}}}}});
  const std::unique_ptr<TUpdaterRun> run = Start({"/UPDATEMODE"});
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Copy()) && MapsCopy(run->Pid()); }))
      << "the updater does not run the copy " << Copy();
  EXPECT_EQ(run->Wait(), 0);

  TFileTree expected = kCorbaReference;
  expected["notes.txt"] = kCorbaOldClient.at("notes.txt");
  expected["corelink.dll"] = ReadFile(OLM_CORELINK_LIB);
  EXPECT_EQ(ReadTree(Client(), true), expected);
  EXPECT_FALSE(fs::exists(Copy()));
  const std::vector<std::string> actions = TaskActions();
  for (const char* action : {"SESSIONPROVIDER/login", "CLIENTUPDATE/get_resource_description",
                             "CLIENTUPDATE/compare_files", "CLIENTUPDATE/get_file", "SESSIONPROVIDER/logout"})
    EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action;
  const std::string log = BootLog();
  for (const char* line : {"Update from server...", "Changed files: 3", "Connection close: ok"})
    EXPECT_TRUE(Contains(log, std::string(line) + "\r\n")) << line;
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/AFTERUPDATE"}));
  // The session of the update was closed on the server.
  EXPECT_EQ(Server().State().Sessions.Find(4294967297), std::nullopt);
}

TEST_F(CorbaUpdateE2ETest, ServerErrorRollsBackAndTheCopyGoes) {
  StartCorbaServer({{"faults",
                     {{{"kind", "error"}, {"action", "get_file"}, {"skip", 1}, {"code", 77},
                       {"message", "Сбой чтения файла"}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
  EXPECT_EQ(ReadTree(Client()), (TFileTree{{"old.bpl", kCorbaOldClient.at("old.bpl")},
                                           {"notes.txt", kCorbaOldClient.at("notes.txt")},
                                           {"corelink.dll", ReadFile(OLM_CORELINK_LIB)}}));
  EXPECT_TRUE(Contains(BootLog(), "Сбой чтения файла"));
  EXPECT_FALSE(fs::exists(Copy()));
}

TEST_F(CorbaUpdateE2ETest, UnreachableServerIsALostConnectionAndTheCopyGoes) {
  StartServer();
  WriteCorbaIni("127.0.0.1:" + std::to_string(ClosedPort()));
  // No display: after the connection error the client comes back.
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "ENError: Нет соединения с сервером приложений.")) << log;
  EXPECT_FALSE(fs::exists(Copy()));
  EXPECT_TRUE(Server().State().Log.Records().empty());
}

TEST_F(CorbaUpdateE2ETest, MissingConnectionFileStillRemovesTheCopy) {
  EXPECT_NE(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_TRUE(Contains(BootLog(), "Не найден файл параметров"));
  EXPECT_FALSE(fs::exists(Copy()));
}

}  // namespace
}  // namespace olm::test

#endif  // OLM_APPSERVER_CORBA
