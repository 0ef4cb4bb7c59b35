// The update journal: its text read back strictly, and recovery after the updater
// was killed at every step of a real update (a forked child stops dead before its
// Nth changing file operation; the parent then recovers as the next start does).

#include "updater/engine/update_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/crc32.h"
#include "common/errors.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/scripted_ui.h"
#include "tests/updater/support/test_context.h"
#include "updater/engine/download_cache.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_from_share.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;

using test::ReadTree;
using test::WriteTree;
using TTree = test::TFileTree;

// --- the text ---

TEST(UpdateJournalText, ThePlanReadsBackAsWritten) {
  const std::vector<TJournalEntry> plan = {
      {TActionUpdate::actCopy, true, 4294967295u, "Reports/a b.rpt"},
      {TActionUpdate::actCopy, false, 0, "new%file\nname.dll"},
      {TActionUpdate::actDelete, true, 0, "old.dll"}};
  const std::vector<std::string> newFolders = {"Lib", "Lib/sub dir%\n"};
  const std::string text = TUpdateJournal::PlanText(plan, newFolders);
  struct TCase {
    std::string Tail;
    bool Committing;
  } cases[] = {
      {"", false},
      {"commit\n", true},
      {"commit\nrollback\n", false},
      {"commit", false},       // an append cut short by a crash did not happen
      {"rollback\ncomm", false},
  };
  for (const TCase& c : cases) {
    const TUpdateJournal::TParsed parsed = TUpdateJournal::Parse(text + c.Tail, "j");
    EXPECT_EQ(parsed.Plan, plan) << c.Tail;
    EXPECT_EQ(parsed.NewFolders, newFolders) << c.Tail;
    EXPECT_EQ(parsed.Committing, c.Committing) << c.Tail;
  }
}

TEST(UpdateJournalText, AnythingElseIsRefusedNeverGuessed) {
  const std::string good = "olm-update-journal 1\ncopy 1 5 a.dll\nend\n";
  ASSERT_NO_THROW(TUpdateJournal::Parse(good, "j"));
  for (const std::string& bad : std::vector<std::string>{
           "",
           "olm-update-journal 2\nend\n",          // a version this program does not know
           "olm-update-journal 1\ncopy 1 5 a.dll\n",  // the plan never finished
           "olm-update-journal 1\ncopy 2 5 a.dll\nend\n",
           "olm-update-journal 1\ncopy 1 x a.dll\nend\n",
           "olm-update-journal 1\ncopy 1 4294967296 a.dll\nend\n",
           "olm-update-journal 1\nmove a.dll\nend\n",
           "olm-update-journal 1\ndelete ../outside\nend\n",
           "olm-update-journal 1\ndelete /etc/passwd\nend\n",
           "olm-update-journal 1\ndelete a%2\nend\n",
           "olm-update-journal 1\nfolder ../outside\nend\n",
           "olm-update-journal 1\nfolder /tmp\nend\n",
           "olm-update-journal 1\nfolder\nend\n",
           "olm-update-journal 1\nend\nfinished\n",
       }) {
    EXPECT_THROW(TUpdateJournal::Parse(bad, "j"), ENError) << bad;
  }
}

TEST(UpdateJournalText, AnUnreadableJournalLeavesTheFolderAsItIs) {
  TTempDir dir;
  WriteTree(dir.Path(), {{"a.dll", "old"}, {"a.dll.~del", "older"}});
  WriteFile(dir / TUpdateJournal::kFileName, "something else\n");
  EXPECT_THROW(TUpdateJournal::Recover(dir.Path().string(), nullptr, RealFileOps()), ENError);
  EXPECT_EQ(ReadTree(dir.Path()), (TTree{{"a.dll", "old"},
                                         {"a.dll.~del", "older"},
                                         {TUpdateJournal::kFileName, "something else\n"}}));
}

// --- killed at every step ---

// Stops the process dead (as SIGKILL would) before the changing call `killAt`.
class TKillingFileOps : public test::TFailingFileOps {
 public:
  explicit TKillingFileOps(int killAt) : FKillAt(killAt) {}
  std::error_code RenameFile(const std::string& from, const std::string& to) override {
    Check();
    return TFailingFileOps::RenameFile(from, to);
  }
  std::error_code DeleteFile(const std::string& path) override {
    Check();
    return TFailingFileOps::DeleteFile(path);
  }
  std::error_code ResetAttributes(const std::string& path) override {
    Check();
    return TFailingFileOps::ResetAttributes(path);
  }
  std::error_code CopyFile(const std::string& from, const std::string& to) override {
    Check();
    return TFailingFileOps::CopyFile(from, to);
  }
  std::error_code AddPermissionBits(const std::string& path, std::filesystem::perms bits) override {
    Check();
    return TFailingFileOps::AddPermissionBits(path, bits);
  }
  std::error_code ForceDirectories(const std::string& dir) override {
    Check();
    return TFailingFileOps::ForceDirectories(dir);
  }
  std::error_code SyncChanges(const std::string& folder, const std::vector<std::string>& files) override {
    Check();
    return TFailingFileOps::SyncChanges(folder, files);
  }

 private:
  void Check() {
    if (++FSeen == FKillAt) ::_exit(kKilled);
  }
  int FKillAt;
  int FSeen = 0;

 public:
  static constexpr int kKilled = 77;
};

constexpr const char* kJournalResourceList =
    "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"CORELINK.DLL\"/><ITEM PATH=\"*.BPL\"/><ITEM PATH=\"REPORTS\\*.RPT\"/>"
    "<ITEM PATH=\"LIB\\X\\*.BPL\"/><ITEM PATH=\"KEPT\\*.BPL\"/>"
    "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>";

// "Lib/x" is new to the client; "Kept" is there already, empty (made by SetUp).
const TTree kShare = {{"corelink.dll", "core v2"}, {"new.bpl", "new library"},
                      {"Reports/a.rpt", "report a, version 2"}, {"Reports/c.rpt", "report c"},
                      {"Lib/x/l.bpl", "in a new folder"}, {"Kept/k.bpl", "in an empty folder"}};
const TTree kOldClient = {{"corelink.dll", "core v1"}, {"old.bpl", "old library"},
                          {"Reports/a.rpt", "report a"}, {"notes.txt", "the user's own"}};
const TTree kNewClient = {{"corelink.dll", "core v2"}, {"new.bpl", "new library"},
                          {"Reports/a.rpt", "report a, version 2"}, {"Reports/c.rpt", "report c"},
                          {"Lib/x/l.bpl", "in a new folder"}, {"Kept/k.bpl", "in an empty folder"},
                          {"notes.txt", "the user's own"}};

class UpdateJournalRecoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLogFolder(); }
  void SetUp() override {
    FContext.Params.SetResData(kJournalResourceList);
    WriteTree(FShare, kShare);
  }
  void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

  void WriteOldClient() {
    WriteTree(FClient, kOldClient);
    fs::create_directory(FClient / "Kept");
  }
  // The old folder, the folders included: the one the update made is gone, the
  // empty one that was there stays.
  void ExpectOldClient() {
    EXPECT_EQ(ReadTree(FClient), kOldClient);
    EXPECT_FALSE(fs::exists(FClient / "Lib"));
    EXPECT_TRUE(fs::is_directory(FClient / "Kept"));
  }

  // Runs the update in a child that dies before its `killAt`th changing call;
  // true when it died there, false when the update ended first.
  bool UpdateKilledAt(int killAt) {
    const pid_t child = ::fork();
    if (child == 0) {
      TKillingFileOps ops(killAt);
      try {
        TUpdateFromShare(FContext.WithFiles(ops), FShare.string(), false).DoUpdate({"CLIENT"});
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == TKillingFileOps::kKilled) << code;
    return code == TKillingFileOps::kKilled;
  }

  TTempDir FTemp;
  test::TScriptedUI FUI;
  const fs::path FClient = FTemp / "client";
  const fs::path FShare = FTemp / "share";
  test::TTestUpdateContext FContext{FClient, FUI};
};

TEST_F(UpdateJournalRecoveryTest, AfterAKillAtAnyStepRecoveryLeavesTheOldOrTheNewFolder) {
  int killed = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed before changing call " + std::to_string(killAt));
    WriteOldClient();
    if (!UpdateKilledAt(killAt)) break;
    ++killed;
    const TJournalRecovery recovery = TUpdateJournal::Recover(FClient.string(), nullptr, RealFileOps());
    if (recovery.RolledForward)
      EXPECT_EQ(ReadTree(FClient), kNewClient);
    else
      ExpectOldClient();  // also: no staged file and no journal left
    // A second recovery finds nothing to do.
    EXPECT_FALSE(TUpdateJournal::Recover(FClient.string(), nullptr, RealFileOps()).Found);
  }
  EXPECT_GT(killed, 15);
  // The update that ran to its end left nothing of its own behind.
  EXPECT_EQ(ReadTree(FClient), kNewClient);
}

TEST_F(UpdateJournalRecoveryTest, AFailedUpdateRemovesTheFoldersItMade) {
  // The flush before the commit fails: by then every file is staged and every
  // folder made.
  struct TFailingFlush : test::TFailingFileOps {
    std::error_code SyncChanges(const std::string&, const std::vector<std::string>&) override {
      return std::make_error_code(std::errc::io_error);
    }
  } failing;
  WriteOldClient();
  EXPECT_ANY_THROW(TUpdateFromShare(FContext.WithFiles(failing), FShare.string(), false).DoUpdate({"CLIENT"}));
  ExpectOldClient();
  // A folder the user has put something into meanwhile is left with it.
  WriteOldClient();
  fs::create_directories(FClient / "Lib");
  const std::vector<TJournalEntry> plan = {{TActionUpdate::actCopy, false, 0, "Lib/x/l.bpl"}};
  WriteFile(FClient / TUpdateJournal::kFileName, TUpdateJournal::PlanText(plan, {"Lib", "Lib/x"}));
  WriteFile(FClient / "Lib" / "mine.txt", "the user's");
  EXPECT_TRUE(TUpdateJournal::Recover(FClient.string(), nullptr, RealFileOps()).Found);
  EXPECT_EQ(ReadFile(FClient / "Lib" / "mine.txt"), "the user's");
  EXPECT_FALSE(fs::exists(FClient / "Lib" / "x"));
}

// The flush before the commit covers every folder the update changed: those of
// the staged files, and those where a file was only moved aside to be deleted.
TEST_F(UpdateJournalRecoveryTest, TheCommitFlushCoversTheFoldersOfDeletedFiles) {
  struct TRecordingFlush : test::TFailingFileOps {
    std::error_code SyncChanges(const std::string& folder, const std::vector<std::string>& files) override {
      Synced.insert(Synced.end(), files.begin(), files.end());
      return TFailingFileOps::SyncChanges(folder, files);
    }
    std::vector<std::string> Synced;
  } recording;
  WriteTree(FClient, {{"Old/gone.bpl.~del", "moved aside"}, {"Reports/a.rpt.~new", "staged"}});
  const std::vector<TJournalEntry> plan = {{TActionUpdate::actDelete, true, 0, "Old/gone.bpl"},
                                          {TActionUpdate::actCopy, false, 0, "Reports/a.rpt"}};
  TUpdateJournal journal(FClient.string(), plan, recording);
  journal.BeginCommit();
  const auto synced = [&](const char* name) {
    return std::count(recording.Synced.begin(), recording.Synced.end(), (FClient / name).string()) == 1;
  };
  EXPECT_TRUE(synced("Reports/a.rpt.~new"));
  EXPECT_TRUE(synced("Old/gone.bpl.~del"));
  journal.Finish();
}

TEST_F(UpdateJournalRecoveryTest, WholeDownloadsOfARolledBackUpdateGoToTheCache) {
  WriteTree(FClient, {{"a.bpl", "old"}, {"a.bpl.~del", "older"}, {"b.bpl.~new", "half of"},
                      {"c.bpl.~new", "whole"}});
  const std::uint32_t wholeCrc = FileCRC32(FClient / "c.bpl.~new");
  const std::vector<TJournalEntry> plan = {
      {TActionUpdate::actCopy, true, 1234, "a.bpl"},
      {TActionUpdate::actCopy, false, 99, "b.bpl"},
      {TActionUpdate::actCopy, false, wholeCrc, "c.bpl"}};
  WriteFile(FClient / TUpdateJournal::kFileName, TUpdateJournal::PlanText(plan));
  ::unlink((FClient / "a.bpl").c_str());  // moved aside when the process died
  TDownloadCache cache(FTemp / "cache", FClient.string(), RealFileOps());
  const TJournalRecovery recovery = TUpdateJournal::Recover(FClient.string(), &cache, RealFileOps());
  EXPECT_TRUE(recovery.Found);
  EXPECT_FALSE(recovery.RolledForward);
  EXPECT_EQ(ReadTree(FClient), (TTree{{"a.bpl", "older"}}));
  EXPECT_TRUE(cache.Has("c.bpl", wholeCrc));
  EXPECT_FALSE(cache.Has("b.bpl", 99));
  // Taken once, then gone.
  EXPECT_TRUE(cache.Take("C.BPL", wholeCrc, (FClient / "c.bpl.~new").string()));
  EXPECT_EQ(ReadFile(FClient / "c.bpl.~new"), "whole");
  EXPECT_FALSE(cache.Has("c.bpl", wholeCrc));
}

}  // namespace
}  // namespace olm
