// The updater program end to end: started in a temporary client folder against the
// stand-in application server, unattended ("/UPDATEMODE").

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/named_mutex.h"
#include "tests/updater/e2e/client_fixture.h"

namespace olm::test {
namespace {

namespace fs = std::filesystem;

const TFileTree kReference = {
    {"lib1.bpl", "library one, new"},
    {"Reports/a.rpt", "report a"},
    {"Reports/b.rpt", "report b, version 2, longer"},
};
const TFileTree kOldClient = {
    {"old.bpl", "a library the reference no longer has"},
    {"Reports/b.rpt", "report b, version 1"},
    {"notes.txt", "not under any mask: left alone"},
};

TFileTree Expected(const TFileTree& reference, const TFileTree& untouched) {
  TFileTree tree = reference;
  tree.insert(untouched.begin(), untouched.end());
  return tree;
}

class UpdateE2ETest : public ::testing::Test, public TClientFixture {
 protected:
  void SetUp() override {
    WriteTree(Reference(), kReference);
    // The client program is published too, or the update would remove it.
    fs::copy_file(Client() / "ClientShell.exe", Reference() / "ClientShell.exe");
    WriteTree(Client(), kOldClient);
  }
};

TEST_F(UpdateE2ETest, FirstUpdateCopiesDeletesLogsAndRestartsTheClient) {
  StartServer();
  EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/PREFIX:demo", "/USER:ivanov petrov"}), 0);
  EXPECT_EQ(ReadTree(Client(), true), Expected(kReference, {{"notes.txt", kOldClient.at("notes.txt")}}));
  const std::string log = BootLog();
  for (const char* line :
       {"Updater is starting..", "Controller stopping...", "Update kind: 2", "Update from server...",
        "Synchronize...", "Changed files: 4", "Updater finished", "Connection closing...",
        "Connection close: ok"})
    EXPECT_TRUE(Contains(log, std::string(line) + "\r\n")) << line;
  // Our switches without /UPDATEMODE, "/AFTERUPDATE" last.
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/PREFIX:demo \"/USER:ivanov petrov\" /AFTERUPDATE"}));
  // The updater's own resource is never asked for.
  for (const auto& record : Server().State().Log.Records())
    EXPECT_FALSE(Contains(record.value("task", std::string()), "NAME=\"UPDATER\""));
}

// With a display the program loads the windows it carries in its own file, and the
// update runs with them; Qt's offscreen platform stands in for the screen.
TEST_F(UpdateE2ETest, WithADisplayTheUpdateRunsWithTheWindowsTheProgramCarries) {
  const TScopedEnv windowed("OLM_UI", std::nullopt);
  const TScopedEnv display("DISPLAY", ":0");
  const TScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  StartServer();
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadTree(Client(), true), Expected(kReference, {{"notes.txt", kOldClient.at("notes.txt")}}));
  const std::string log = BootLog();
  EXPECT_FALSE(Contains(log, "Окна недоступны")) << log;
  EXPECT_TRUE(Contains(log, "Changed files: 4\r\n")) << log;
}

TEST_F(UpdateE2ETest, SecondRunFindsNothingToChange) {
  StartServer();
  ASSERT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  const TFileTree after = ReadTree(Client(), true);
  ASSERT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadTree(Client(), true), after);
  EXPECT_TRUE(Contains(BootLog(), "Changed files: 0\r\n"));
  EXPECT_EQ(ClientStarts(2).size(), 2u);
}

TEST_F(UpdateE2ETest, ServerErrorInTheMiddleOfADownloadRollsBack) {
  StartServer({{"faults",
                {{{"kind", "error"}, {"action", "get_file"}, {"skip", 1}, {"code", 77},
                  {"message", "Сбой чтения файла"}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "Ошибка в процессе обновления. \n\rТекст ошибки: Сбой чтения файла"));
  // The previous client comes back.
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/AFTERUPDATE"}));
}

TEST_F(UpdateE2ETest, UpdateServerSwitchAndBack) {
  TTempDir updateRef;
  WriteTree(updateRef.Path(), {{"lib1.bpl", "from the update server"}});
  appserver::TAppServer updateServer(appserver::ParseServerConfig(
      {{"update",
        {{"reference_folder", updateRef.Path().string()},
         {"resources",
          {{{"name", "CLIENT"}, {"caption", "Клиент"}, {"required", true}, {"masks", {"*.bpl"}}}}}}}}));
  updateServer.Start();
  StartServer({{"update",
                {{"attributes",
                  {{"update_server_ini", "[HTTP]\r\nURL=" + updateServer.Url() + "\r\n"}}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadFile(Client() / "lib1.bpl"), "from the update server");
  const std::string log = BootLog();
  const size_t toUpdate = log.find("Switching to update server..");
  const size_t open = log.find("Open connection...");
  const size_t back = log.find("Switching back to main server..");
  ASSERT_NE(toUpdate, std::string::npos);
  EXPECT_LT(toUpdate, open);
  EXPECT_LT(open, back);
  const std::vector<std::string> mainActions = TaskActions();
  EXPECT_EQ(std::count(mainActions.begin(), mainActions.end(), "CLIENTUPDATE/compare_files"), 0)
      << "the main server saw the comparison";
  // The update server's session was closed on the way back.
  bool loggedOut = false;
  for (const auto& record : updateServer.State().Log.Records())
    loggedOut = loggedOut || record.value("action", std::string()) == "logout";
  EXPECT_TRUE(loggedOut);
}

TEST_F(UpdateE2ETest, KindChosenThroughTheServersRecommendation) {
  // Kind 1: the shared folder the server names; it must hold "corelink.dll".
  WriteFile(Reference() / "corelink.dll", "server interface");
  StartServer({{"update",
                {{"attributes",
                  {{"client_update_type_default", "1"},
                   {"client_share_folder", Reference().string()}}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_TRUE(Contains(BootLog(), "Update kind: 1\r\n"));
  EXPECT_FALSE(Contains(BootLog(), "Update from server..."));
  EXPECT_EQ(ReadFile(Client() / "Reports/b.rpt"), kReference.at("Reports/b.rpt"));
}

TEST_F(UpdateE2ETest, KindFourUnattendedUsesTheGivenShareOrElseTheServer) {
  WriteFile(Reference() / "corelink.dll", "server interface");
  StartServer({{"update", {{"attributes", {{"client_update_type_default", "4"},
                                           {"client_pathes_list", Reference().string()}}}}}});
  // Unattended without /UPDATESHAREPATH the extended list is not consulted.
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  const std::string log = BootLog();
  ASSERT_TRUE(Contains(log, "Update kind: 4\r\n"));
  EXPECT_LT(log.find("Update kind: 4"), log.find("Update from server..."));
  WriteFile(Reference() / "lib1.bpl", "changed on the share");
  EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/UPDATESHAREPATH:" + Reference().string()}), 0);
  EXPECT_EQ(ReadFile(Client() / "lib1.bpl"), "changed on the share");
}

TEST_F(UpdateE2ETest, SecondInstanceEndsSilently) {
  StartServer();
  const platform::TNamedMutex first = platform::TNamedMutex::CreateAndOwn("TIV Soft Mutex: updater");
  ASSERT_TRUE(first.Owned());
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  EXPECT_TRUE(TaskActions().empty());
  EXPECT_TRUE(ClientStartsNow().empty());
}

TEST_F(UpdateE2ETest, SessionEndDuringTheDownloadLeavesTheOldClient) {
  // A large file in small pieces keeps the download going long enough.
  WriteFile(Reference() / "big.bpl", std::string(4'000'000, 'x'));
  StartServer({{"update", {{"piece_size", 1000}}}});
  const auto run = Start({"/UPDATEMODE"});
  ASSERT_TRUE(WaitFor([&] { return Contains(BootLog(), "big.bpl"); }));
  ::kill(run->Pid(), SIGTERM);
  EXPECT_EQ(run->Wait(), 143);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "System shutdown signal received.\r\n"));
  EXPECT_TRUE(Contains(log, "successfully quitted.\r\n"));
  EXPECT_TRUE(Contains(log, "Connection close: ok\r\n"));
  EXPECT_TRUE(ClientStartsNow().empty()) << "no client start while the session ends";
}

TEST_F(UpdateE2ETest, WaitsForTheRootProcessBeforeTouchingAnything) {
  StartServer();
  TRootProcess root;
  const auto run = Start({"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root.Pid())});
  ASSERT_TRUE(WaitFor([&] { return Contains(BootLog(), "Waiting for the client process"); }));
  EXPECT_FALSE(Contains(BootLog(), "Update kind:"));
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  root.Release();
  EXPECT_EQ(run->Wait(), 0);
  EXPECT_EQ(ReadTree(Client()), Expected(kReference, {{"notes.txt", kOldClient.at("notes.txt")}}));
}

TEST_F(UpdateE2ETest, ARootProcessThatDoesNotEndFailsTheUpdateAfterAbout100Seconds) {
  StartServer();
  TRootProcess root;
  const auto run = Start({"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root.Pid())});
  EXPECT_EQ(run->Wait(std::chrono::seconds(200)), 1);
  EXPECT_TRUE(Contains(BootLog(), "Не дождались завершения родительского процесса"));
  EXPECT_FALSE(Contains(BootLog(), "Update kind:"));
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/ROOTPROCESS:" + std::to_string(root.Pid()) +
                                                      " /AFTERUPDATE"}));
}

TEST_F(UpdateE2ETest, AnEndedOrMissingRootProcessIsNotWaitedFor) {
  StartServer();
  for (const std::string& pid : {std::string("0"), std::to_string(INT32_MAX - 7)}) {
    EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/ROOTPROCESS:" + pid}), 0);
    EXPECT_FALSE(Contains(BootLog(), "Waiting for the client process"));
  }
}

// --- safe forms ---

struct TEvilCase {
  const char* Action;
  const char* Name;
};

TEST_F(UpdateE2ETest, NamesLeavingTheClientFolderAreRefusedAndRolledBack) {
  const TEvilCase cases[] = {
      {"copy", "..\\evil.dll"},          {"copy", "Reports\\..\\..\\evil.dll"},
      {"copy", "C:\\evil.dll"},          {"copy", "\\\\server\\share\\evil.dll"},
      {"copy", "/tmp/evil.dll"},         {"delete", "..\\client-neighbour.txt"},
  };
  WriteFile(Root() / "client-neighbour.txt", "must stay");
  for (const TEvilCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartServer({{"faults", {{{"kind", "evil_copy"}, {"file_name", c.Name},
                              {"item_action", c.Action}}}}});
    EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
    EXPECT_EQ(ReadTree(Client()), kOldClient);
    EXPECT_TRUE(Contains(BootLog(), std::string("Недопустимое имя файла от сервера: ") + c.Name));
  }
  EXPECT_FALSE(fs::exists(Root() / "evil.dll"));
  EXPECT_FALSE(fs::exists("/tmp/evil.dll"));
  EXPECT_EQ(ReadFile(Root() / "client-neighbour.txt"), "must stay");
}

TEST_F(UpdateE2ETest, ALeadingBackslashStaysInsideTheClientFolder) {
  StartServer({{"update", {{"leading_backslash", true}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadTree(Client()), Expected(kReference, {{"notes.txt", kOldClient.at("notes.txt")}}));
}

TEST_F(UpdateE2ETest, AFileWhoseCrcDiffersFromTheAnnouncedOneIsNotCommitted) {
  StartServer({{"faults", {{{"kind", "evil_copy"}, {"file_name", "Reports\\c.rpt"},
                            {"content", "tampered"}, {"announced_crc", 12345}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  EXPECT_TRUE(Contains(BootLog(), "Контрольная сумма полученного файла не совпадает: Reports\\c.rpt"));
}

TEST_F(UpdateE2ETest, DownloadedFilesKeepOrGainTheRightPermissions) {
  WriteFile(Reference() / "tool.bpl", "#!/bin/sh\necho tool\n");
  WriteFile(Reference() / "Reports/b.rpt", "report b, version 3");
  fs::permissions(Client() / "Reports/b.rpt", fs::perms(0640), fs::perm_options::replace);
  StartServer();
  ASSERT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(Client() / "Reports/b.rpt"), fs::perms(0640));  // taken over
  EXPECT_NE(mode(Client() / "tool.bpl") & fs::perms::owner_exec, fs::perms::none);  // a program
  EXPECT_EQ(mode(Client() / "lib1.bpl") & fs::perms::owner_exec, fs::perms::none);  // plain data
}

TEST_F(UpdateE2ETest, MissingConnectionFileEndsWithAnError) {
  StartServer();
  fs::remove(Client() / "Olm2Clnt.ini");
  EXPECT_NE(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_TRUE(Contains(BootLog(), "ENError: Не найден файл параметров \""));
  EXPECT_EQ(ReadTree(Client()), kOldClient);
}

// No form can be shown without a display: the client comes back as after a failed
// update, with its switches, and the log says why.
TEST_F(UpdateE2ETest, UnreachableServerWithoutADisplayGivesTheClientBack) {
  const TScopedEnv headless("OLM_UI", "headless");
  StartServer();
  Server().Stop();
  EXPECT_EQ(RunUpdater({"/UPDATEMODE", "/USER:ivanov"}), 1);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/USER:ivanov /AFTERUPDATE"}));
  const std::string log = BootLog();
  EXPECT_TRUE(Contains(log, "Ошибка в процессе обновления. \n\rТекст ошибки: "
                            "Не удалось подключиться к серверу приложения.\r\rНет соединения с сервером приложений."))
      << log;
  EXPECT_TRUE(Contains(log, "Connection close: ok\r\n"));
}

// "Нет" to the question about a session that exists elsewhere is a silent abort of
// the connection: it still gets the connection message, and the client comes back.
TEST_F(UpdateE2ETest, ADeclinedConnectionGetsTheConnectionMessageToo) {
  const TScopedEnv headless("OLM_UI", "headless");
  StartServer({{"sessions", {{"existing", {"nobody"}}}}});
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 1);
  EXPECT_EQ(ReadTree(Client()), kOldClient);
  EXPECT_EQ(ClientStarts(), (std::vector<std::string>{"/AFTERUPDATE"}));
  EXPECT_TRUE(Contains(BootLog(), "Не удалось подключиться к серверу приложения.\r\r")) << BootLog();
}

}  // namespace
}  // namespace olm::test
