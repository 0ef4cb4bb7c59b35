/*
 * Checks, on real files in a temporary folder, that a staged update either takes effect or can be
 * undone. Files wait under ".~new" and ".~del" names, are registered with a process-wide
 * transaction, and a commit then renames the former into place and deletes the latter. The simple
 * tests drive the global functions directly. The scenario tests replay a whole update, make chosen
 * file calls fail by number, and compare snapshots of the client folder with the old and new
 * states. An instance must be initialised before changes are added, and it is freed around each
 * test.
 */
#include "updater/engine/update_transaction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "common/boot_log.h"
#include "common/errors.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "updater/engine/file_ops.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TFailingFileOps;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;
using TSnapshot = std::map<std::string, std::string>;  // relative name -> contents

// The commit error is this text followed by the final name of the file, without its ".~new"
// suffix.
const std::string kCopyFailed = "Не удалось скопировать файл: ";

class UpdateTransactionTest : public ::testing::Test {
 protected:
  // The boot log is read back by the test of an existing target, so its folder has to be set up
  // before the first commit.
  static void SetUpTestSuite() { InitLogFolder(); }
  // The transaction is shared by the whole process; freeing it here as well as in TearDown keeps
  // registered changes from leaking into the next test.
  void SetUp() override { TUpdaterTransaction::GlobalFreeInstance(); }
  void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

  std::string P(const std::string& name) const { return (FTemp / name).string(); }
  static void Add(const std::string& name, TActionUpdate action) {
    TUpdaterTransaction::GlobalAddChange(name, action);
  }

  TTempDir FTemp;
};

TEST_F(UpdateTransactionTest, CommitsInCaseInsensitiveOrderNotInRegistrationOrder) {
  // The three names tell the orders apart: registration gives C, a, B, a plain byte sort gives B,
  // C, a, and the expected order without regard to case is a, B, C.
  for (const char* name : {"C", "a", "B"}) WriteFile(FTemp / (std::string(name) + ".~new"), name);
  TFailingFileOps recorder;
  TUpdaterTransaction::GlobalInitInstance(recorder);
  for (const char* name : {"C", "a", "B"}) Add(P(name) + ".~new", TActionUpdate::actCopy);
  TUpdaterTransaction::GlobalCommitChanges();

  // The complete call list is compared, so a commit of copies may make no recorded call besides
  // the three renames.
  EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{
                                  "rename " + P("a.~new") + " -> " + P("a"),
                                  "rename " + P("B.~new") + " -> " + P("B"),
                                  "rename " + P("C.~new") + " -> " + P("C"),
                              }));
  EXPECT_EQ(ReadFile(FTemp / "B"), "B");
}

TEST_F(UpdateTransactionTest, ANameRegisteredTwiceKeepsItsFirstAction) {
  WriteFile(FTemp / "kept.~new", "new");
  WriteFile(FTemp / "gone.~new", "new");
  TUpdaterTransaction::GlobalInitInstance(RealFileOps());
  // The two pairs are registered in opposite order. "kept" is first a copy, so it is renamed into
  // place; "gone" is first a delete, so its staged file disappears and no target appears.
  Add(P("kept.~new"), TActionUpdate::actCopy);
  Add(P("kept.~new"), TActionUpdate::actDelete);
  Add(P("gone.~new"), TActionUpdate::actDelete);
  Add(P("gone.~new"), TActionUpdate::actCopy);
  TUpdaterTransaction::GlobalCommitChanges();

  EXPECT_EQ(ReadFile(FTemp / "kept"), "new");
  EXPECT_FALSE(fs::exists(FTemp / "gone.~new"));
  EXPECT_FALSE(fs::exists(FTemp / "gone"));
}

TEST_F(UpdateTransactionTest, DeleteOnlyCommitDeletesEvenReadOnlyFilesAndRenamesNothing) {
  WriteFile(FTemp / "a.dll.~del", "old");
  WriteFile(FTemp / "sub/b.dll.~del", "old");
  ASSERT_EQ(::chmod((FTemp / "sub/b.dll.~del").c_str(), 0444), 0);
  TFailingFileOps recorder;
  TUpdaterTransaction::GlobalInitInstance(recorder);
  Add(P("sub/b.dll.~del"), TActionUpdate::actDelete);
  Add(P("a.dll.~del"), TActionUpdate::actDelete);
  TUpdaterTransaction::GlobalCommitChanges();

  EXPECT_FALSE(fs::exists(FTemp / "a.dll.~del"));
  EXPECT_FALSE(fs::exists(FTemp / "sub/b.dll.~del"));
  // A ".~del" file must not come back under its own name during a commit; that rename belongs to a
  // rollback.
  EXPECT_FALSE(fs::exists(FTemp / "a.dll"));
  // The recorder logs other kinds of call too, such as deletes, so the test looks just for renames
  // instead of comparing the whole list.
  for (const std::string& call : recorder.Calls())
    EXPECT_EQ(call.find("rename"), std::string::npos) << call;
}

TEST_F(UpdateTransactionTest, AnExistingTargetStopsTheCommitWithTheLoggedError) {
  WriteFile(FTemp / "a.~new", "new a");
  WriteFile(FTemp / "x", "old x");
  WriteFile(FTemp / "x.~new", "new x");
  WriteFile(FTemp / "z.~new", "new z");
  TUpdaterTransaction::GlobalInitInstance(RealFileOps());
  // Registered backwards, but the commit goes a, x, z. So "a" is already in place when the
  // occupied name "x" stops it, and "z" has not been touched.
  for (const char* name : {"z.~new", "x.~new", "a.~new"}) Add(P(name), TActionUpdate::actCopy);
  try {
    TUpdaterTransaction::GlobalCommitChanges();
    FAIL() << "the commit overwrote an existing target";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message(), kCopyFailed + P("x"));
    EXPECT_EQ(e.Code(), -1);
  }
  // The log entry is the exception's class name, a colon, the message and a CRLF.
  EXPECT_NE(ReadFile(BootLogFileName()).find("ENError: " + kCopyFailed + P("x") + "\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(FTemp / "a"), "new a");
  EXPECT_EQ(ReadFile(FTemp / "x"), "old x");
  EXPECT_EQ(ReadFile(FTemp / "x.~new"), "new x");
  EXPECT_EQ(ReadFile(FTemp / "z.~new"), "new z");  // the commit stopped at x

  // A rollback after a half-done commit may undo just what was done: "a" returns to its staged
  // name, while "x", which the commit did not create, keeps its old contents.
  TUpdaterTransaction::GlobalRollbackChanges();
  EXPECT_FALSE(fs::exists(FTemp / "a"));
  EXPECT_EQ(ReadFile(FTemp / "a.~new"), "new a");
  EXPECT_EQ(ReadFile(FTemp / "x"), "old x");
}

TEST_F(UpdateTransactionTest, ChangesWithoutAnInstanceAreLost) {
  WriteFile(FTemp / "f.~new", "new");
  // SetUp has freed the instance, so this change has nowhere to go and is dropped without an
  // error.
  Add(P("f.~new"), TActionUpdate::actCopy);
  TUpdaterTransaction::GlobalCommitChanges();  // creates an empty instance
  // A fresh instance must not pick up the earlier change either, so the commit below finds nothing
  // to do and the staged file stays.
  TUpdaterTransaction::GlobalInitInstance(RealFileOps());
  TUpdaterTransaction::GlobalCommitChanges();
  EXPECT_FALSE(fs::exists(FTemp / "f"));
  EXPECT_TRUE(fs::exists(FTemp / "f.~new"));
}

// An update run as the engines run it, against a client folder and a reference
// folder: stage every copy and removal, commit, or roll back and raise again.
class UpdateScenarioTest : public UpdateTransactionTest {
 protected:
  // The failure tests also call this between rounds to restore the starting state. The client
  // folder is wiped first because a previous round may have left staged or new files in it.
  void SetUp() override {
    UpdateTransactionTest::SetUp();
    fs::remove_all(FClient);
    WriteFile(FClient / "keep.txt", "keep");
    WriteFile(FClient / "upd1.dll", "old1");
    WriteFile(FClient / "Upd2.dll", "old2");
    WriteFile(FClient / "gone.txt", "gone");
    ASSERT_EQ(::chmod((FClient / "gone.txt").c_str(), 0444), 0);
    WriteFile(FClient / "Sub/gone2.txt", "gone2");
    WriteFile(FRef / "upd1.dll", "new1");
    WriteFile(FRef / "Upd2.dll", "new2");
    WriteFile(FRef / "NewDir/new.dll", "new3");
  }

  // Relative names as the wire spells them; the client folder resolves their case.
  // The changes go through `ops` (the real operations by default).
  void RunUpdate(IFileOps& ops = RealFileOps()) {
    // This has to come before staging, since a change added without an instance is lost.
    TUpdaterTransaction::GlobalInitInstance(ops);
    try {
      // The three names cover a file found under another case, an exact match, and a file whose
      // folder does not exist in the client yet.
      for (const char* rel : {"UPD1.DLL", "Upd2.dll", "NewDir\\new.dll"}) StageCopy(ops, rel);
      MoveAside(ops, ResolveClientPath(FClient.string(), "sub\\GONE2.TXT"));
      MoveAside(ops, ResolveClientPath(FClient.string(), "gone.txt"));
      TUpdaterTransaction::GlobalCommitChanges();
    } catch (...) {
      // Roll back before freeing: the list of changes to undo goes with the instance.
      TUpdaterTransaction::GlobalRollbackChanges();
      TUpdaterTransaction::GlobalFreeInstance();
      throw;
    }
    TUpdaterTransaction::GlobalFreeInstance();
  }

  void StageCopy(IFileOps& ops, const std::string& rel) {
    const std::string target = ResolveClientPath(FClient.string(), rel);
    // The file operations return a value that tests true on failure, hence the throw on a true
    // result here and below.
    if (ops.ForceDirectories(fs::path(target).parent_path().string()))
      throw ENError("Не удалось обновить файл: " + rel);
    // The old file has to leave its place before the commit, because a commit refuses to rename
    // onto an existing target.
    MoveAside(ops, target);
    const std::string source = ResolveClientPath(FRef.string(), rel);
    if (ops.CopyFile(source, target + ".~new")) throw ENError("Не удалось обновить файл: " + rel);
    // Registered after the copy has succeeded, so the commit cannot meet a change whose staged
    // file was not written.
    TUpdaterTransaction::GlobalAddChange(target + ".~new", TActionUpdate::actCopy);
  }

  static void MoveAside(IFileOps& ops, const std::string& file) {
    // A file with no old version, such as NewDir/new.dll, is normal and needs no change
    // registered.
    if (!ops.FileExists(file)) return;
    if (ops.RenameFile(file, file + ".~del")) throw ENError("Не удалось обновить файл: " + file);
    // Registered after the rename, so a rollback does not try to bring back a file that was not
    // moved. For upd1.dll the commit deletes upd1.dll.~del, and a rollback renames it to upd1.dll
    // again.
    TUpdaterTransaction::GlobalAddChange(file + ".~del", TActionUpdate::actDelete);
  }

  // Files of the client folder; staged names with the given suffixes left out.
  TSnapshot Snapshot(std::initializer_list<const char*> skipSuffixes) const {
    TSnapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(FClient)) {
      // Folders are left out, so an empty NewDir that remains after a rollback does not count as a
      // difference.
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), FClient).string();
      bool skip = false;
      for (const char* suffix : skipSuffixes) skip = skip || rel.ends_with(suffix);
      if (!skip) files[rel] = ReadFile(entry.path());
    }
    return files;
  }

  // Runs the update with the given changing calls failing; returns the calls made.
  std::vector<std::string> RunFailing(std::set<int> failAt, bool& raised) {
    // The numbers in failAt count changing calls from 1 within this one run, so call n is found at
    // index n - 1 of the returned list.
    TFailingFileOps ops(std::move(failAt));
    raised = false;
    try {
      RunUpdate(ops);
    } catch (const Exception&) {
      raised = true;
    }
    return ops.Calls();
  }

  // Each old file is at its place or moved aside, each new file in place or staged.
  void ExpectNothingLost(const std::string& context) const {
    const TSnapshot all = Snapshot({});
    auto holds = [&](const std::string& rel, const std::string& staged, const std::string& text) {
      const auto at = [&](const std::string& name) {
        return all.count(name) && all.at(name) == text;
      };
      // Either place will do, but the text must match. With "new1" at upd1.dll and "old1" at
      // upd1.dll.~del, both versions still count as kept.
      EXPECT_TRUE(at(rel) || at(rel + staged)) << context << ": " << text << " lost";
    };
    for (const auto& [rel, text] : FInitial) holds(rel, ".~del", text);
    holds("upd1.dll", ".~new", "new1");
    holds("Upd2.dll", ".~new", "new2");
    holds("NewDir/new.dll", ".~new", "new3");
  }

  fs::path FClient = FTemp / "client";
  fs::path FRef = FTemp / "ref";
  const TSnapshot FInitial = {{"keep.txt", "keep"},
                              {"upd1.dll", "old1"},
                              {"Upd2.dll", "old2"},
                              {"gone.txt", "gone"},
                              {"Sub/gone2.txt", "gone2"}};
  const TSnapshot FUpdated = {
      {"keep.txt", "keep"}, {"upd1.dll", "new1"}, {"Upd2.dll", "new2"}, {"NewDir/new.dll", "new3"}};
};

TEST_F(UpdateScenarioTest, ACleanRunReachesTheNewState) {
  ASSERT_EQ(Snapshot({}), FInitial);
  RunUpdate();
  EXPECT_EQ(Snapshot({}), FUpdated);
}

TEST_F(UpdateScenarioTest, EveryFailingStepLeavesTheOldOrTheNewState) {
  bool raised = false;
  // The run without failures supplies the number of calls to go through; a run with a failure
  // makes the same calls up to the failing one.
  const std::vector<std::string> clean = RunFailing({}, raised);
  ASSERT_FALSE(raised);
  // Guards against a loop that passes because there was hardly anything to fail.
  ASSERT_GT(clean.size(), 10u);
  for (int n = 1; n <= static_cast<int>(clean.size()); ++n) {
    SetUp();
    const std::vector<std::string> calls = RunFailing({n}, raised);
    const std::string failed = calls.at(static_cast<size_t>(n - 1));
    if (raised) {
      // Staged copies may stay; everything else is as before, no ".~del" left over.
      EXPECT_EQ(Snapshot({".~new"}), FInitial) << "failed call " << n << ": " << failed;
    } else {
      // Only a delete of a moved-aside file may fail without harm: it stays behind.
      EXPECT_EQ(failed.rfind("delete ", 0), 0u) << "failed call " << n << ": " << failed;
      EXPECT_EQ(Snapshot({".~del"}), FUpdated) << "failed call " << n << ": " << failed;
    }
  }
}

TEST_F(UpdateScenarioTest, EveryFailingRollbackStepLosesNothing) {
  bool raised = false;
  const std::vector<std::string> clean = RunFailing({}, raised);
  // Rollbacks after the last commit rename and after the last attribute reset (all
  // copies committed, no ".~del" deleted yet): the most a rollback has to undo.
  std::vector<int> triggers;
  for (size_t i = 0; i < clean.size(); ++i) {
    // The text ".~new -> " picks out the commit's renames, since moving a file aside has ".~del"
    // on the right instead. Assigning a single element replaces the earlier match, so the last one
    // remains.
    if (clean[i].rfind("rename ", 0) == 0 && clean[i].find(".~new -> ") != std::string::npos)
      triggers.assign(1, static_cast<int>(i + 1));
  }
  // The index is unsigned, so it is tested before it is decremented; the loop ends after index 0
  // without wrapping.
  for (size_t i = clean.size(); i-- > 0;) {
    if (clean[i].rfind("reset ", 0) == 0) {
      triggers.push_back(static_cast<int>(i + 1));
      break;
    }
  }
  ASSERT_EQ(triggers.size(), 2u);
  for (const int trigger : triggers) {
    SetUp();
    // With just the trigger failing, the calls after it are those of the rollback. Their total
    // sets the range of the second failure.
    const size_t total = RunFailing({trigger}, raised).size();
    ASSERT_TRUE(raised);
    ASSERT_GT(total, static_cast<size_t>(trigger) + 3) << "the rollback made too few calls";
    for (int m = trigger + 1; m <= static_cast<int>(total); ++m) {
      SetUp();
      const std::vector<std::string> calls = RunFailing({trigger, m}, raised);
      // The caller must still learn that the update failed when its rollback fails as well.
      EXPECT_TRUE(raised) << "rollback failing at " << m;
      ExpectNothingLost("trigger " + std::to_string(trigger) + ", failed " +
                        calls.at(static_cast<size_t>(m - 1)));
      EXPECT_EQ(ReadFile(FClient / "keep.txt"), "keep");
    }
  }
}

}  // namespace
}  // namespace olm
