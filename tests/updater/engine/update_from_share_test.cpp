#include "updater/engine/update_from_share.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/errors.h"
#include "platform/session_end.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/scripted_ui.h"
#include "tests/updater/support/test_context.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TFailingFileOps;
using test::TScriptedUI;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kShareResourceList =
    "<RESOURCELIST CAPTION=\"Список ресурсов\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">"
    "<ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"UPDATER\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"CLIENTSHELL.EXE\"/><ITEM PATH=\"*.DLL\"/>"
    "<ITEM PATH=\"REPORTS\\*.RPT\"/></ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

const std::string kCopying = "Копируется файл: ";
const std::string kRemoving = "Удаляется файл: ";
const std::string kNotUpdated = "Не удалось обновить файл: ";

// Contents and permission bits of each file, by native path relative to the folder.
struct TFileState {
  std::string Content;
  unsigned Mode = 0;
  friend bool operator==(const TFileState&, const TFileState&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TFileState& s) {
    return out << '"' << s.Content << "\" " << std::oct << s.Mode << std::dec;
  }
};
using TShareSnapshot = std::map<std::string, TFileState>;

struct stat StatOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}

// Writes a file with the given permission bits and last-write time (seconds
// after a fixed day, so that sizes and times decide the comparison).
void Put(const fs::path& file, const std::string& content, mode_t mode, int seconds) {
  WriteFile(file, content);
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  const timespec times[2] = {{1700000000 + seconds, 250000000}, {1700000000 + seconds, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The boot log of the whole test program; a test looks only at what it added.
std::string LogSince(size_t start) {
  const std::string log = fs::exists(BootLogFileName()) ? ReadFile(BootLogFileName()) : "";
  return log.substr(std::min(start, log.size()));
}

class UpdateFromShareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLogFolder(); }

  void SetUp() override {
    FContext.Params.SetResData(kShareResourceList);
    FLogStart = LogSince(0).size();
    Populate();
  }
  void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

  // The shared folder holds a newer client: two replaced files, two new ones, one
  // equal; the client also has a file the share lacks and files outside the masks.
  void Populate() {
    fs::remove_all(FClient);
    fs::remove_all(FShare);
    Put(FShare / "CORELINK.DLL", "core v2", 0644, 100);
    Put(FShare / "ClientShell.exe", "shell v2", 0755, 200);
    Put(FShare / "new.dll", "new", 0644, 300);
    Put(FShare / "Reports/a.rpt", "report a", 0644, 400);
    Put(FShare / "Reports/b.rpt", "report b", 0600, 500);
    Put(FShare / "client.ini", "[share]", 0644, 600);

    Put(FClient / "corelink.dll", "core v1", 0644, 0);
    Put(FClient / "ClientShell.exe", "shell v1", 0755, 0);
    Put(FClient / "reports/A.RPT", "report a", 0644, 400);
    Put(FClient / "old.dll", "old", 0640, 0);
    Put(FClient / "keep.txt", "keep", 0644, 0);
    Put(FClient / "client.ini", "[local]", 0644, 0);
  }

  // Files of the client folder; names ending with a suffix of `skip` left out.
  TShareSnapshot Snapshot(const std::set<std::string>& skip = {}) const {
    TShareSnapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(FClient)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), FClient).string();
      const std::string ext = entry.path().extension().string();
      if (skip.count(ext)) continue;
      files[rel] = {ReadFile(entry.path()), StatOf(entry.path()).st_mode & 07777u};
    }
    return files;
  }

  // An engine whose file operations are `files` (the real ones by default).
  std::shared_ptr<IUpdateEngine> Engine(const std::string& path, IFileOps& files = RealFileOps()) {
    return std::make_shared<TUpdateFromShare>(FContext.WithFiles(files), path, false);
  }
  void Update(IFileOps& files = RealFileOps()) {
    Engine(FShare.string(), files)->DoUpdate({"UPDATER", "CLIENT"});
  }

  // Runs an update with the given changing calls failing; returns the calls made
  // and the error's message ("" when none was raised).
  std::vector<std::string> RunFailing(std::set<int> failAt, std::string& error) {
    TFailingFileOps ops(std::move(failAt));
    error.clear();
    try {
      Update(ops);
    } catch (const Exception& e) {
      error = e.Message();
      if (error.empty()) error = "<empty>";
    }
    return ops.Calls();
  }

  std::string C(const std::string& rel) const { return (FClient / rel).string(); }
  bool LogHasLine(const std::string& text) const {
    return LogSince(FLogStart).find(" " + text + "\r\n") != std::string::npos;
  }

  TTempDir FTemp;
  TScriptedUI FUI;
  size_t FLogStart = 0;
  const fs::path FClient = FTemp / "client";
  const fs::path FShare = FTemp / "share";
  test::TTestUpdateContext FContext{FClient, FUI};
  const TShareSnapshot FInitial = {
      {"corelink.dll", {"core v1", 0644}},   {"ClientShell.exe", {"shell v1", 0755}},
      {"reports/A.RPT", {"report a", 0644}}, {"old.dll", {"old", 0640}},
      {"keep.txt", {"keep", 0644}},          {"client.ini", {"[local]", 0644}}};
  const TShareSnapshot FUpdated = {{"corelink.dll", {"core v2", 0644}},
                              {"ClientShell.exe", {"shell v2", 0755}},
                              {"new.dll", {"new", 0644}},
                              {"reports/A.RPT", {"report a", 0644}},
                              {"reports/b.rpt", {"report b", 0600}},
                              {"keep.txt", {"keep", 0644}},
                              {"client.ini", {"[local]", 0644}}};
};

TEST_F(UpdateFromShareTest, CopiesReplacesAndRemovesWithTheSharesTimesAndBits) {
  ASSERT_EQ(Snapshot(), FInitial);
  FContext.Context.ProgressAllowed = true;
  TFailingFileOps recorder;
  Update(recorder);
  EXPECT_EQ(Snapshot(), FUpdated);  // no staged file left either
  for (const char* rel : {"ClientShell.exe", "new.dll", "reports/b.rpt", "corelink.dll"}) {
    const std::map<std::string, std::string> shareName = {{"corelink.dll", "CORELINK.DLL"},
                                                          {"reports/b.rpt", "Reports/b.rpt"}};
    const fs::path share = FShare / (shareName.count(rel) ? shareName.at(rel) : rel);
    EXPECT_EQ(StatOf(FClient / rel).st_mtim.tv_sec, StatOf(share).st_mtim.tv_sec) << rel;
    EXPECT_EQ(StatOf(FClient / rel).st_mtim.tv_nsec, StatOf(share).st_mtim.tv_nsec) << rel;
  }
  // The local file the share lacks went aside and was deleted on commit.
  const std::vector<std::string>& calls = recorder.Calls();
  auto made = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(made("rename " + C("old.dll") + " -> " + C("old.dll.~del")));
  EXPECT_TRUE(made("delete " + C("old.dll.~del")));
  EXPECT_FALSE(made("rename " + C("reports/A.RPT") + " -> " + C("reports/A.RPT.~del")));

  const std::vector<std::string> lines = {"Процесс обновления..",      kCopying + "ClientShell.exe",
                                          kCopying + "CORELINK.DLL",   kCopying + "new.dll",
                                          kCopying + "Reports\\b.rpt", kRemoving + "old.dll"};
  EXPECT_EQ(FUI.ProgressTitles, std::vector<std::string>{"Обновление файлов программы"});
  EXPECT_EQ(FUI.ProgressLines, lines);
  EXPECT_EQ(FUI.LastProgressMax, 5);
  EXPECT_FALSE(FUI.ProgressOpen);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(LogHasLine(lines[i])) << lines[i];
  EXPECT_FALSE(LogHasLine(kCopying + "Reports\\a.rpt"));

  // Nothing is left to do afterwards: times and sizes now agree.
  EXPECT_FALSE(Engine(FShare.string())->NeedsUpdate());
}

TEST_F(UpdateFromShareTest, AClientFolderWithoutTheListedFilesGetsEveryFile) {
  fs::remove_all(FClient);
  Put(FClient / "keep.txt", "keep", 0644, 0);
  Update();
  EXPECT_EQ(Snapshot(), (TShareSnapshot{{"CORELINK.DLL", {"core v2", 0644}},
                                   {"ClientShell.exe", {"shell v2", 0755}},
                                   {"new.dll", {"new", 0644}},
                                   {"Reports/a.rpt", {"report a", 0644}},
                                   {"Reports/b.rpt", {"report b", 0600}},
                                   {"keep.txt", {"keep", 0644}}}));
  EXPECT_TRUE(FUI.ProgressTitles.empty());  // progress not allowed
  EXPECT_EQ(LogSince(FLogStart).find(kRemoving), std::string::npos);
}

TEST_F(UpdateFromShareTest, AReplacedFileNeverLosesItsExecuteBits) {
  // A share mounted without execute bits must not make the client unstartable.
  Put(FShare / "ClientShell.exe", "shell v2", 0644, 200);
  Put(FClient / "ClientShell.exe", "shell v1", 0750, 0);
  Put(FShare / "new.dll", "new", 0600, 300);
  Put(FClient / "new.dll", "was here", 0644, 0);
  Update();
  EXPECT_EQ(StatOf(FClient / "ClientShell.exe").st_mode & 07777, 0754u);
  EXPECT_EQ(StatOf(FClient / "new.dll").st_mode & 07777, 0600u);
}

TEST_F(UpdateFromShareTest, NeedsUpdateLooksAtTheRequiredResourcesAndChangesNothing) {
  TFailingFileOps recorder;
  EXPECT_TRUE(Engine(FShare.string(), recorder)->NeedsUpdate());
  EXPECT_EQ(recorder.CallCount(), 0);
  EXPECT_EQ(Snapshot(), FInitial);
  EXPECT_TRUE(FUI.ProgressTitles.empty());

  // Make the client equal to the share under the required masks; the optional
  // resource "INI" still differs.
  fs::remove_all(FClient);
  for (const auto& entry : fs::recursive_directory_iterator(FShare))
    if (entry.is_regular_file() && entry.path().extension() != ".ini") {
      const fs::path to = FClient / fs::relative(entry.path(), FShare);
      fs::create_directories(to.parent_path());
      fs::copy_file(entry.path(), to);
      fs::last_write_time(to, fs::last_write_time(entry.path()));
    }
  Put(FClient / "client.ini", "[local]", 0644, 0);
  EXPECT_FALSE(Engine(FShare.string(), recorder)->NeedsUpdate());

  Put(FClient / "Reports/a.rpt", "report a", 0644, 401);  // one second newer
  EXPECT_TRUE(Engine(FShare.string(), recorder)->NeedsUpdate());
  EXPECT_EQ(recorder.CallCount(), 0);
}

TEST_F(UpdateFromShareTest, RefusesAFolderThatIsNoReferenceCopyBeforeTouchingAnything) {
  struct TCase {
    const char* Name;
    std::function<void(const fs::path& share)> Prepare;
    std::vector<std::string> Names;
    std::string Message;  // "%" stands for the shared folder
  };
  const std::vector<TCase> cases = {
      {"missing folder",
       [](const fs::path& s) { fs::remove_all(s); },
       {"CLIENT"},
       "Указанный путь: % не доступен. "},
      {"a file, not a folder",
       [](const fs::path& s) {
         fs::remove_all(s);
         WriteFile(s, "x");
       },
       {"CLIENT"},
       "Указанный путь: % не доступен. "},
      {"no corelink.dll",
       [](const fs::path& s) { fs::remove(s / "CORELINK.DLL"); },
       {"CLIENT"},
       "Папка: % не содержит необходимых файлов."},
      {"corelink.dll is a folder",
       [](const fs::path& s) {
         fs::remove(s / "CORELINK.DLL");
         fs::create_directories(s / "corelink.dll");
       },
       {"CLIENT"},
       "Папка: % не содержит необходимых файлов."},
      {"no file under the masks",
       [](const fs::path&) {},
       {"UPDATER"},
       "Папка: % не содержит необходимых файлов."},
      {"no known resource",
       [](const fs::path&) {},
       {"NOSUCH"},
       "Папка: % не содержит необходимых файлов."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FLogStart = LogSince(0).size();
    Populate();
    c.Prepare(FShare);
    std::string message = c.Message;
    message.replace(message.find('%'), 1, FShare.string());
    TFailingFileOps recorder;
    try {
      Engine(FShare.string() + "/", recorder)->DoUpdate(c.Names);
      ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message(), message);
      EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_TRUE(LogHasLine(message));
    EXPECT_EQ(recorder.CallCount(), 0);
    EXPECT_EQ(Snapshot(), FInitial);
    if (c.Names == std::vector<std::string>{"CLIENT"}) {
      EXPECT_THROW(Engine(FShare.string(), recorder)->NeedsUpdate(), ENError);
    }
  }
}

TEST_F(UpdateFromShareTest, AnEmptyFolderNameComparesNothing) {
  const auto engine = Engine("");
  EXPECT_FALSE(engine->NeedsUpdate());
  engine->DoUpdate({"CLIENT"});
  EXPECT_EQ(Snapshot(), FInitial);
}

TEST_F(UpdateFromShareTest, StartParamsHandTheFolderOverAsOneArgument) {
  EXPECT_EQ(Engine("\\\\srv\\share\\olm\\")->GetStartParams(), "/UPDATESHAREPATH://srv/share/olm");
  EXPECT_EQ(Engine("/mnt/a b/")->GetStartParams(), "\"/UPDATESHAREPATH:/mnt/a b\"");
}

TEST_F(UpdateFromShareTest, AnIdenticalStagedCopyIsReusedAndAFileSelectedTwiceIsHarmless) {
  // Same size and time as the source, but other bytes: proves that it was reused.
  Put(FClient / "ClientShell.exe.~new", "SHELL V2", 0755, 200);
  // A second mask selects corelink.dll again.
  std::string list = kShareResourceList;
  list.replace(list.find("<ITEM PATH=\"*.DLL\"/>"), 0, "<ITEM PATH=\"corelink.dll\"/>");
  FContext.Params.SetResData(list);
  Update();
  TShareSnapshot expected = FUpdated;
  expected["ClientShell.exe"] = {"SHELL V2", 0755};
  EXPECT_EQ(Snapshot(), expected);
  EXPECT_TRUE(LogHasLine(kCopying + "CORELINK.DLL"));
}

// A target that stays locked: three attempts with growing waits, then the error
// and a rollback that leaves the client folder as it was.
TEST_F(UpdateFromShareTest, ATargetThatCannotBeMovedAsideRollsEverythingBack) {
  std::string error;
  const std::vector<std::string> clean = RunFailing({}, error);
  ASSERT_EQ(error, "");
  // corelink.dll comes second: ClientShell.exe is already staged when it fails.
  const std::string lockedRename = "rename " + C("corelink.dll") + " -> " + C("corelink.dll.~del");
  const auto it = std::find(clean.begin(), clean.end(), lockedRename);
  ASSERT_NE(it, clean.end());
  const int n = static_cast<int>(it - clean.begin()) + 1;

  Populate();
  FUI.Delays.clear();
  FUI.ProcessMessagesCalls = 0;
  const std::vector<std::string> calls = RunFailing({n, n + 1, n + 2}, error);
  EXPECT_EQ(error, kNotUpdated + C("corelink.dll"));
  EXPECT_TRUE(LogHasLine(kNotUpdated + C("corelink.dll")));
  EXPECT_EQ(FUI.Delays, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms}));
  EXPECT_EQ(FUI.ProcessMessagesCalls, 3 * 101);
  EXPECT_EQ(calls.at(static_cast<size_t>(n + 1)), lockedRename);  // the third attempt
  EXPECT_EQ(Snapshot(), FInitial);  // staged copies removed, the journal gone

  // Released after the first attempt: one wait, and the update goes through.
  Populate();
  FUI.Delays.clear();
  RunFailing({n}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(FUI.Delays, std::vector<std::chrono::milliseconds>{500ms});
  EXPECT_EQ(Snapshot(), FUpdated);
}

// The end of the user's session stops a shared-folder update before its next file;
// the update is rolled back silently.
TEST_F(UpdateFromShareTest, TheSessionEndStopsTheUpdateBeforeItsNextFile) {
  platform::TSessionEndWatcher watcher;
  ::raise(SIGTERM);
  std::string error;
  const std::vector<std::string> calls = RunFailing({}, error);
  EXPECT_EQ(error, EAbort().Message());
  EXPECT_TRUE(calls.empty()) << calls.front();
  EXPECT_EQ(Snapshot(), FInitial);
}

TEST_F(UpdateFromShareTest, AFailedCopyNamesTheRelativeFile) {
  std::string error;
  const std::vector<std::string> clean = RunFailing({}, error);
  const std::string copy =
      "copy " + (FShare / "Reports/b.rpt").string() + " -> " + C("reports/b.rpt.~new");
  const auto it = std::find(clean.begin(), clean.end(), copy);
  ASSERT_NE(it, clean.end());
  Populate();
  RunFailing({static_cast<int>(it - clean.begin()) + 1}, error);
  EXPECT_EQ(error, kNotUpdated + "Reports\\b.rpt");
  EXPECT_TRUE(LogHasLine(kNotUpdated + "Reports\\b.rpt"));
  EXPECT_EQ(Snapshot(), FInitial);
}

// Every changing file operation of an update fails in turn: the update either
// raises with the client folder exactly as before (no staged file, no journal), or
// succeeds because the failure was harmless (a retried rename, a removal tried
// again when the update ends).
TEST_F(UpdateFromShareTest, EveryFailingFileOperationLeavesTheOldOrTheNewState) {
  std::string error;
  const std::vector<std::string> clean = RunFailing({}, error);
  ASSERT_EQ(error, "");
  ASSERT_GT(clean.size(), 15u);
  for (int n = 1; n <= static_cast<int>(clean.size()); ++n) {
    Populate();
    const std::vector<std::string> calls = RunFailing({n}, error);
    const std::string& failed = calls.at(static_cast<size_t>(n - 1));
    SCOPED_TRACE("failed call " + std::to_string(n) + ": " + failed);
    if (!error.empty()) {
      EXPECT_EQ(Snapshot(), FInitial) << error;
    } else {
      // A retried rename, a removal tried again, the flush before the journal goes.
      const bool harmless = failed.rfind("delete ", 0) == 0 || failed.rfind("rename ", 0) == 0 ||
                            failed.rfind("sync ", 0) == 0;
      EXPECT_TRUE(harmless);
      EXPECT_EQ(Snapshot(), FUpdated);
    }
  }
}

// A folder of the client that is a link would take the copies outside the client
// folder: refused before anything changes, as the server update refuses it.
TEST_F(UpdateFromShareTest, ANameThroughALinkInTheClientFolderIsRefused) {
  const fs::path outside = FTemp / "outside";
  fs::create_directories(outside);
  fs::remove_all(FClient / "reports");
  fs::create_directory_symlink(outside, FClient / "reports");
  std::string error;
  RunFailing({}, error);
  EXPECT_EQ(error, "Недопустимое имя файла: Reports\\a.rpt");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(ReadFile(FClient / "ClientShell.exe"), "shell v1");
}

}  // namespace
}  // namespace olm
