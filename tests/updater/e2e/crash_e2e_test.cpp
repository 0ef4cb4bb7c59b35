// The real updater killed with SIGKILL at many moments of a real update against
// the stand-in server: the next start alone (no server needed) leaves the client
// folder whole, old or new; one more run with the server finishes the update with
// nothing of the updater's left behind and the user's own files untouched. Also:
// two updaters of different sessions never work on one client folder at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/updater/e2e/client_fixture.h"

namespace olm::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJournal = ".olm-update.journal";

// Files of assorted sizes, so that downloads take one piece or several.
TFileTree MakeReference() {
  TFileTree tree;
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i % 4 == 0 ? "Reports/r" : "lib") + std::to_string(i) +
                             (i % 4 == 0 ? ".rpt" : ".bpl");
    tree[name] = std::string(static_cast<size_t>(1 + (i * 7919) % 260000), static_cast<char>('a' + i % 26));
  }
  return tree;
}

TFileTree MakeOldClient(const TFileTree& reference) {
  TFileTree tree;
  int i = 0;
  for (const auto& [name, content] : reference) {
    if (i % 3 == 0) tree[name] = content;  // up to date
    else if (i % 3 == 1) tree[name] = "old " + name;  // replaced
    ++i;  // the rest are new
  }
  tree["gone1.bpl"] = "removed by the update";
  tree["Reports/gone2.rpt"] = "removed too";
  return tree;
}

const TFileTree kUserFiles = {{"notes.txt", "the user's own"}, {"Reports/my.txt", "also mine"}};

TFileTree Merge(TFileTree a, const TFileTree& b) {
  a.insert(b.begin(), b.end());
  return a;
}

class CrashE2ETest : public ::testing::Test, public TClientFixture {
 protected:
  void SetUp() override {
    WriteTree(Reference(), FReferenceTree);
    fs::copy_file(Client() / "ClientShell.exe", Reference() / "ClientShell.exe");
    WriteFile(Root() / "nowhere.ini", "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\n");
  }

  // The client folder as before the update.
  void ResetClient() {
    for (const auto& entry : fs::directory_iterator(Client())) {
      const std::string name = entry.path().filename().string();
      if (name != "updater" && name != "ClientShell.exe" && name != "Olm2Clnt.ini")
        fs::remove_all(entry.path());
    }
    WriteTree(Client(), Merge(FOldTree, kUserFiles));
  }

  size_t Requests(const std::string& action) {
    size_t count = 0;
    for (const auto& record : Server().State().Log.Records())
      if (record.value("action", std::string()) == action) ++count;
    return count;
  }

  // The files staged in the client folder so far: all but the one being written
  // are whole.
  size_t StagedFiles() const {
    size_t count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Client(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().ends_with(".~new")) ++count;
    return count;
  }

  // The files the update downloads: those the old client does not hold as published.
  size_t FilesToDownload() const {
    size_t count = 0;
    for (const auto& [name, content] : FReferenceTree) {
      const auto old = FOldTree.find(name);
      if (old == FOldTree.end() || old->second != content) ++count;
    }
    return count;
  }

  std::string Journal() const {
    std::ifstream in(Client() / kJournal, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const TFileTree FReferenceTree = MakeReference();
  const TFileTree FOldTree = MakeOldClient(FReferenceTree);
  const TFileTree FOld = Merge(FOldTree, kUserFiles);
  const TFileTree FNew = Merge(FReferenceTree, kUserFiles);
};

TEST_F(CrashE2ETest, KilledAtAnyMomentTheFolderIsWholeAndOneRerunFinishesIt) {
  // Each answer held back a little, so that the kills land inside the download.
  StartServer({{"faults", {{{"kind", "delay"}, {"action", "get_file"}, {"ms", 3}}}}});
  struct TKillPoint {
    const char* What;
    std::function<bool()> Reached;
  };
  const std::vector<TKillPoint> points = {
      {"after compare_files", [&] { return Requests("compare_files") > 0; }},
      {"after 1 piece", [&] { return Requests("get_file") >= 1; }},
      {"after 5 pieces", [&] { return Requests("get_file") >= 5; }},
      {"after 12 pieces", [&] { return Requests("get_file") >= 12; }},
      {"after 25 pieces", [&] { return Requests("get_file") >= 25; }},
      {"after 40 pieces", [&] { return Requests("get_file") >= 40; }},
      {"after 55 pieces", [&] { return Requests("get_file") >= 55; }},
      {"once the commit has begun", [&] { return Journal().find("\ncommit\n") != std::string::npos; }},
  };
  for (const TKillPoint& point : points) {
    SCOPED_TRACE(point.What);
    ResetClient();
    Server().State().Log.Clear();
    {
      const std::unique_ptr<TUpdaterRun> run = Start({"/UPDATEMODE"});
      WaitFor([&] { return point.Reached() || Requests("logout") > 0; });
      ::kill(run->Pid(), SIGKILL);
      run->Wait();
    }
    // The next start recovers before anything else, with no server to talk to.
    Start({"/UPDATEMODE", "/INI:" + (Root() / "nowhere.ini").string()})->Wait();
    const TFileTree recovered = ReadTree(Client(), true);
    EXPECT_TRUE(recovered == FOld || recovered == FNew) << "a mix of old and new files";
    // One run with the server finishes the update.
    EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
    EXPECT_EQ(ReadTree(Client(), true), FNew);
  }
  // Most kills landed inside an update, so most starts had something to recover.
  size_t recoveries = 0;
  const std::string log = BootLog();
  for (size_t at = log.find("Recovering an interrupted update"); at != std::string::npos;
       at = log.find("Recovering an interrupted update", at + 1))
    ++recoveries;
  EXPECT_GE(recoveries, 5u);
}

TEST_F(CrashE2ETest, DownloadsOfAKilledRunAreNotFetchedAgain) {
  StartServer({{"faults", {{{"kind", "delay"}, {"action", "get_file"}, {"ms", 3}}}}});
  ResetClient();
  ASSERT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  const size_t wholeUpdate = Requests("get_file");
  ResetClient();
  Server().State().Log.Clear();
  {
    const std::unique_ptr<TUpdaterRun> run = Start({"/UPDATEMODE"});
    // Killed once three quarters of the files are staged: counted by the files
    // written rather than by the requests sent, which run ahead of the writing by
    // as many as the senders keep under way.
    WaitFor([&] { return StagedFiles() >= FilesToDownload() * 3 / 4 || Requests("logout") > 0; });
    ::kill(run->Pid(), SIGKILL);
    run->Wait();
  }
  Server().State().Log.Clear();
  EXPECT_EQ(RunUpdater({"/UPDATEMODE"}), 0);
  EXPECT_EQ(ReadTree(Client(), true), FNew);
  EXPECT_LT(Requests("get_file"), wholeUpdate / 2) << "whole files of the killed run came from the cache";
}

TEST_F(CrashE2ETest, ASecondUpdaterOfAnotherSessionLeavesTheFolderToTheFirst) {
  StartServer({{"faults", {{{"kind", "delay"}, {"action", "get_file"}, {"ms", 20}}}}});
  ResetClient();
  const std::unique_ptr<TUpdaterRun> first = Start({"/UPDATEMODE"});
  ASSERT_TRUE(WaitFor([&] { return Requests("get_file") >= 1; }));
  {
    // Another login session: a runtime folder of its own, so the single-instance
    // lock does not meet.
    const fs::path otherRuntime = Root() / "other-run";
    fs::create_directories(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all);
    TScopedEnv runtime("XDG_RUNTIME_DIR", otherRuntime.string());
    EXPECT_EQ(Start({"/UPDATEMODE"})->Wait(), 0);
  }
  EXPECT_NE(BootLog().find("Another updater is updating this client folder"), std::string::npos);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(ReadTree(Client(), true), FNew);
}

}  // namespace
}  // namespace olm::test
