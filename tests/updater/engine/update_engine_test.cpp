/*
 * Checks the update engine through TUpdateFromShare and the static helpers of TUpdateEngine, with
 * a temporary directory as the client folder and a scripted UI instead of windows. Resource lists
 * are passed in as XML text and have to be set before the engine is built, because construction
 * already parses them. Tests that get as far as moving a file install the global transaction
 * first, and the fixture frees it afterwards. File operations can be made to fail by call number,
 * and logged messages are looked up in the boot log.
 */
#include "updater/engine/update_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/errors.h"
#include "platform/process.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/scripted_ui.h"
#include "tests/updater/support/test_context.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_from_share.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TFailingFileOps;
using test::TScriptedUI;
using test::TTestUpdateContext;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The leading blank and the closing CRLF pin the end of a log line: a line that goes on after the
// text does not match, while whatever stands before the blank is ignored.
bool LogHasLine(const std::string& text) {
  return ReadFile(BootLogFileName()).find(" " + text + "\r\n") != std::string::npos;
}

class UpdateEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLogFolder(); }
  // The transaction is global, so it is freed here even when a test stopped early; otherwise the
  // next test would start with this one's registered changes.
  void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

  // An engine over the resource list `resData` (the built-in one when empty).
  std::shared_ptr<TUpdateEngine> Engine(const std::string& resData = {}) {
    return Engine(FContext, resData);
  }
  // A non-empty list is written into the context's parameters and stays there, so a later call
  // with an empty one reuses it.
  std::shared_ptr<TUpdateEngine> Engine(TTestUpdateContext& context,
                                        const std::string& resData = {}) {
    if (!resData.empty()) context.Params.SetResData(resData);
    return std::make_shared<TUpdateFromShare>(context.Context, "", false);
  }

  // Declaration order matters: the context is built from the folder and the UI, and is destroyed
  // before them.
  TTempDir FTemp;
  TScriptedUI FUI;
  TTestUpdateContext FContext{FTemp.Path(), FUI};
};

TEST_F(UpdateEngineTest, TakesTheRequiredResourcesAndTheClientFolder) {
  const auto engine = Engine();
  EXPECT_EQ(engine->GetResourceNames(), (std::vector<std::string>{"UPDATER", "CLIENT"}));
  // The lower-case name finds "CLIENT", so resource names are matched without regard to case.
  EXPECT_EQ(engine->GetResourceMasks({"client"}),
            (std::vector<std::string>{"CLIENTSHELL.EXE", "*.OCX", "DROPCACHE.BAT", "*.BPL"}));
}

TEST_F(UpdateEngineTest, AMalformedResourceListFailsWithTheParsersReason) {
  FContext.Params.SetResData("<RESOURCELIST><RESOURCE></RESOURCELIST>");
  try {
    // No method is called on the engine, so the error has to come from the constructor itself.
    TUpdateFromShare engine(FContext.Context, "", false);
    FAIL() << "no error";
  } catch (const Exception& e) {
    // Searching from position 0 makes this a prefix test; the parser's own reason after the line
    // break is left open.
    EXPECT_EQ(e.Message().rfind("Error loading XML:\r\n", 0), 0u) << e.Message();
  }
}

TEST_F(UpdateEngineTest, GetResourceMasksTakesTheNamedResourcesEachMaskOnce) {
  // Asking for "b" and "a" walks the document: A gives *.dll and Reports\*.rpt, its empty and
  // absent PATH values are dropped, then B adds only b.exe, since *.DLL repeats *.dll apart from
  // case. The outer container and ITEM may be lower-case, but a lower-case entry inside the
  // container is passed over, which keeps skipped.txt out.
  const auto engine = Engine(
      "<RESOURCELIST><resource>"
      "<RESOURCE NAME=\"A\" REQUIRED=\"1\"><ITEM>"
      "<ITEM PATH=\"*.dll\"/><ITEM PATH=\"\"/><ITEM/><ITEM PATH=\"Reports\\*.rpt\"/>"
      "</ITEM></RESOURCE>"
      "<resource NAME=\"B\"><ITEM><ITEM PATH=\"skipped.txt\"/></ITEM></resource>"
      "<RESOURCE NAME=\"B\"><item><ITEM PATH=\"*.DLL\"/><ITEM PATH=\"b.exe\"/></item></RESOURCE>"
      "<RESOURCE NAME=\"C\"><ITEM><ITEM PATH=\"c.txt\"/></ITEM></RESOURCE>"
      "<RESOURCE><ITEM><ITEM PATH=\"nameless.txt\"/></ITEM></RESOURCE>"
      "</resource></RESOURCELIST>");
  struct TCase {
    std::vector<std::string> Names;
    std::vector<std::string> Masks;
  };
  const TCase cases[] = {
      {{"b", "a"}, {"*.dll", "Reports\\*.rpt", "b.exe"}},  // document order, not name order
      {{"C"}, {"c.txt"}},
      {{"NOSUCH"}, {}},
      {{}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(engine->GetResourceMasks(c.Names), c.Masks);
}

TEST_F(UpdateEngineTest, GetResourceMasksRequiresBothContainers) {
  struct TCase {
    const char* ResData;
    const char* Error;
  };
  const TCase cases[] = {
      {"<RESOURCELIST><RESOURCES/></RESOURCELIST>",
       "XML format error: child node with name \"RESOURCE\" not found"},
      {"<RESOURCELIST><RESOURCE><RESOURCE NAME=\"X\" REQUIRED=\"0\"/></RESOURCE></RESOURCELIST>",
       "XML format error: child node with name \"ITEM\" not found"},
  };
  for (const TCase& c : cases) {
    // Built outside the try block: both lists are well-formed XML, so construction has to succeed
    // and the format error must come from GetResourceMasks.
    const auto engine = Engine(c.ResData);
    try {
      engine->GetResourceMasks({"X"});
      ADD_FAILURE() << "no error for " << c.ResData;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
  }
}

// Records whether the busy cursor is on while folders are looked up.
class TBusyProbe : public TFailingFileOps {
 public:
  explicit TBusyProbe(const TScriptedUI& ui) : FUI(ui) {}
  bool DirectoryExists(const std::string& path) override {
    // Once a lookup happens without the busy cursor the flag stays false, whatever later lookups
    // see.
    BusyWhileLooking = BusyWhileLooking && FUI.BusyDepth > 0;
    ++Lookups;
    return TFailingFileOps::DirectoryExists(path);
  }
  bool BusyWhileLooking = true;
  // The flag above starts as true, so this count is needed to show that lookups took place at all.
  int Lookups = 0;

 private:
  const TScriptedUI& FUI;
};

TEST_F(UpdateEngineTest, LookupPathReturnsTheFirstReachableFolderAsWritten) {
  const std::string reachable = (FTemp / "share").string();
  fs::create_directories(reachable);
  const std::string missing = (FTemp / "missing").string();
  struct TCase {
    std::string Pathes;
    std::string Expected;
  };
  // The last case is found although it is written with backslashes, and it comes back with them:
  // separators are adapted for the lookup only, never in the result.
  const TCase cases[] = {
      {";" + missing + "; " + reachable, reachable},
      {missing + ";\"  " + reachable + " \";" + missing, reachable},  // quoted, then trimmed
      {missing + " " + reachable + "/", reachable + "/"},             // a blank separates too
      {"\"" + missing + "\";" + FTemp.Path().string() + "\\share\\",
       FTemp.Path().string() + "\\share\\"},
  };
  for (const TCase& c : cases) {
    TBusyProbe probe(FUI);
    const TTestUpdateContext probed(FTemp.Path(), FUI, probe);
    EXPECT_EQ(TUpdateEngine::LookupPath(probed.Context, c.Pathes, true), c.Expected) << c.Pathes;
    EXPECT_TRUE(probe.BusyWhileLooking);
    // Each list has the missing folder ahead of the reachable one, so at least two lookups are
    // needed to get to the answer.
    EXPECT_GE(probe.Lookups, 2);
    EXPECT_EQ(FUI.BusyDepth, 0);
  }
}

TEST_F(UpdateEngineTest, LookupPathWithoutAReachableFolderLogsAndRaisesOnRequest) {
  // The list mixes empty entries, an absent folder and a plain file. The message must quote it
  // unchanged, stray semicolons included.
  const std::string pathes = ";" + (FTemp / "a").string() + ";; " + (FTemp / "b").string();
  WriteFile(FTemp / "b", "a file is no folder");
  const std::string message = "Ни один путь из списка " + pathes + " не доступен. ";
  // Without the raise flag the result is an empty string, yet the failure is still logged.
  EXPECT_EQ(TUpdateEngine::LookupPath(FContext.Context, pathes, false), "");
  EXPECT_TRUE(LogHasLine(message));
  try {
    TUpdateEngine::LookupPath(FContext.Context, pathes, true);
    FAIL() << "no error";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_EQ(e.Code(), -1);
  }
  // The busy cursor must be released on the throwing path as well.
  EXPECT_EQ(FUI.BusyDepth, 0);
  EXPECT_EQ(TUpdateEngine::LookupPath(FContext.Context, "", false), "");
}

TEST_F(UpdateEngineTest, MoveAsideReplacesAnOldStagedFileAndRegistersTheRemoval) {
  const fs::path file = FTemp / "a.dll";
  WriteFile(file, "current");
  WriteFile(FTemp / "a.dll.~del", "older");
  ASSERT_EQ(::chmod((FTemp / "a.dll.~del").c_str(), 0444), 0);
  TUpdaterTransaction::GlobalInitInstance(RealFileOps());
  const auto engine = Engine();
  engine->MoveAside(file.string());
  engine->MoveAside((FTemp / "absent.dll").string());  // nothing to do
  EXPECT_FALSE(fs::exists(file));
  // The content tells the two files apart: the read-only leftover is gone and the file just moved
  // has taken its name.
  EXPECT_EQ(ReadFile(FTemp / "a.dll.~del"), "current");
  EXPECT_TRUE(FUI.Delays.empty());
  // The moved file survives until the commit, which carries out the removal that MoveAside
  // registered.
  TUpdaterTransaction::GlobalCommitChanges();
  EXPECT_FALSE(fs::exists(FTemp / "a.dll.~del"));
  EXPECT_EQ(std::distance(fs::directory_iterator(FTemp.Path()), fs::directory_iterator()), 0);
}

TEST_F(UpdateEngineTest, MoveAsideTriesThreeTimesKeepingTheWindowsAlive) {
  const fs::path file = FTemp / "locked.dll";
  WriteFile(file, "in use");
  // No old staged file exists here, so no reset comes first and calls 1, 2 and 3 are the three
  // attempts at the move.
  TFailingFileOps ops({1, 2, 3});
  TTestUpdateContext failing(FTemp.Path(), FUI, ops);
  TUpdaterTransaction::GlobalInitInstance(ops);
  // The doubled slash must not show up in the message, which is expected to hold the normalised
  // path.
  const std::string doubled = FTemp.Path().string() + "//locked.dll";
  const std::string message = "Не удалось обновить файл: " + file.string();
  try {
    Engine(failing)->MoveAside(doubled);
    FAIL() << "no error";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_EQ(e.Code(), -1);
  }
  EXPECT_TRUE(LogHasLine(message));
  EXPECT_EQ(ops.CallCount(), 3);
  // The wait grows by 500 ms per attempt and also follows the last failure: three failed calls,
  // three waits.
  EXPECT_EQ(FUI.Delays, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms}));
  EXPECT_EQ(FUI.ProcessMessagesCalls, 303);
  EXPECT_EQ(ReadFile(file), "in use");
  TUpdaterTransaction::GlobalCommitChanges();  // nothing was registered
  EXPECT_EQ(ReadFile(file), "in use");
}

TEST_F(UpdateEngineTest, MoveAsideRaisesWhenTheOldStagedFileCannotBeMadeDeletable) {
  WriteFile(FTemp / "a.dll", "current");
  WriteFile(FTemp / "a.dll.~del", "older");
  TFailingFileOps ops({1});
  TTestUpdateContext failing(FTemp.Path(), FUI, ops);
  EXPECT_THROW(Engine(failing)->MoveAside((FTemp / "a.dll").string()), EOSError);
  // The only recorded call is the reset of the old staged file; its failure ends the operation
  // before a move is tried.
  EXPECT_EQ(ops.Calls(), std::vector<std::string>{"reset " + (FTemp / "a.dll.~del").string()});
  EXPECT_EQ(ReadFile(FTemp / "a.dll"), "current");
}

// Waits for a file that another process writes.
bool WaitForFile(const fs::path& file) {
  return test::PollUntil([&] { return fs::exists(file); });
}

TEST_F(UpdateEngineTest, StartUpdaterPassesOurSwitchesAndTheEnginesReference) {
  // A stand-in updater in the client folder that records its arguments.
  const fs::path updater = FTemp / "updater";
  // The script writes to a file named after its process and then renames it, so the waiting test
  // cannot read a half-written args.txt. One argument per line shows that "/PREFIX:a b" arrived as
  // a single argument.
  WriteFile(updater,
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/args.$$\"\n"
            "printf '%s\\n' \"$@\" > \"$out\"\n"
            "mv \"$out\" \"$(dirname \"$0\")/args.txt\"\n");
  ASSERT_EQ(::chmod(updater.c_str(), 0755), 0);
  const std::string pid = std::to_string(platform::CurrentProcessId());
  struct TCase {
    std::vector<std::string> Switches;
    bool Interactive;
    std::string EngineParams;
    std::string Expected;
  };
  // The expected order is our own switches, the root process, /UPDATEMODE when not interactive,
  // then the engine's parameters. The quotes around the share path only hold it together and do
  // not reach the updater.
  const TCase cases[] = {
      {{"/PREFIX:a b", "/INI:x.ini"},
       false,
       "\"/UPDATESHAREPATH:/mnt/s 1\"",
       "/PREFIX:a b\n/INI:x.ini\n/ROOTPROCESS:" + pid +
           "\n/UPDATEMODE\n/UPDATESHAREPATH:/mnt/s 1\n"},
      {{}, true, "", "/ROOTPROCESS:" + pid + "\n"},
  };
  for (const TCase& c : cases) {
    // Without this the second case would find the first one's file and compare stale arguments.
    fs::remove(FTemp / "args.txt");
    FContext.CommandLine = TCommandLine(c.Switches);
    TUpdateEngine::StartUpdater(FContext.Context, c.Interactive, c.EngineParams);
    ASSERT_TRUE(WaitForFile(FTemp / "args.txt"));
    EXPECT_EQ(ReadFile(FTemp / "args.txt"), c.Expected);
  }
}

}  // namespace
}  // namespace olm
