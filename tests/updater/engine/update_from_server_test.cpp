#include "updater/engine/update_from_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/crc32.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "platform/exception.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/engine/failing_file_ops.h"
#include "tests/updater/support/app_server_session.h"
#include "tests/updater/support/scripted_ui.h"
#include "tests/updater/support/test_context.h"
#include "updater/engine/download_cache.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/get_file_protocol.h"
#include "updater/engine/update_journal.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"

namespace olm {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteFile;
namespace fs = std::filesystem;

using test::ReadTree;
using TTree = test::TFileTree;

// --- the wire format as tables ---

TEST(ServerUpdateWire, ManifestTime) {
  // Milliseconds are padded to three digits, so 45 becomes .045, and the year to four. A single
  // millisecond past midnight is enough to bring the time part back.
  const struct {
    TDateParts Parts;
    const char* Text;
  } cases[] = {
      {{2026, 12, 16, 10, 20, 30, 45}, "2026-12-16T10:20:30.045"},
      {{2026, 1, 2, 0, 0, 0, 1}, "2026-01-02T00:00:00.001"},
      {{2026, 1, 2, 0, 0, 0, 0}, "2026-01-02"},  // exactly midnight: the date alone
      {{987, 3, 4, 5, 6, 7, 80}, "0987-03-04T05:06:07.080"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestTimeText(EncodeDateTime(c.Parts)), c.Text);
}

TEST(ServerUpdateWire, ServerFileTime) {
  // The fraction is read as a whole number of milliseconds, not as a decimal fraction: .4 means 4
  // ms and .45 means 45 ms. A time without a date falls on 1899-12-30, day zero of TDateTime. The
  // zone offset is cut off and does not shift the hour.
  const struct {
    const char* Text;
    TDateParts Parts;
  } cases[] = {
      {"2026-12-16", {2026, 12, 16, 0, 0, 0, 0}},
      {"10:20:30.045", {1899, 12, 30, 10, 20, 30, 45}},
      {"2026-12-16T10:20:30.4", {2026, 12, 16, 10, 20, 30, 4}},
      {"2026-12-16 10:20:30.45", {2026, 12, 16, 10, 20, 30, 45}},
      {"2026-12-16T10:20:30.456", {2026, 12, 16, 10, 20, 30, 456}},
      {"2026-12-16T10:20:30.456+03:00", {2026, 12, 16, 10, 20, 30, 456}},  // cut to 23
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeDateTime(ParseServerFileTime(c.Text)), c.Parts) << c.Text;
  // Length counts as well as content: the offset form above has 29 characters and is cut, while
  // the long fraction here makes 30 and is refused.
  for (const char* bad : {"", "2026-12-1", "2026-12-16T10:20", "2026-12-16T10:20:30.4560000000",
                          "2026-13-16", "20x6-12-16"}) {
    try {
      ParseServerFileTime(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("Can not convert string to TDateTime: ") + bad);
    }
  }
}

TEST(ServerUpdateWire, BooleansAndCrcs) {
  // Any non-zero integer counts as true, and the words are accepted in any case.
  for (const char* yes : {"1", "-1", "7", "true", "TRUE", "True"}) EXPECT_TRUE(ParseServerBoolean(yes));
  for (const char* no : {"0", "false", "FALSE"}) EXPECT_FALSE(ParseServerBoolean(no));
  // Unknown text raises instead of passing for false.
  for (const char* bad : {"", "yes", "1.0"}) EXPECT_THROW(ParseServerBoolean(bad), EConvertError);

  EXPECT_EQ(ParseAnnouncedCrc("3735928559"), 3735928559u);
  // 4294967297 is 2^32 + 1, so 1 remains.
  EXPECT_EQ(ParseAnnouncedCrc("4294967297"), 1u);  // modulo 2^32
  // Unlike the booleans, a checksum that is empty or not a number gives 0 and does not raise.
  EXPECT_EQ(ParseAnnouncedCrc(""), 0u);
  EXPECT_EQ(ParseAnnouncedCrc("abc"), 0u);
}

TEST(ServerUpdateWire, GetFileRequestIsWrittenExactly) {
  // Compared as raw text, so the blanks around the equals sign before the offset are part of the
  // format. The ampersand is escaped, the backslash is not.
  EXPECT_EQ(GetFileRequestText("Reports\\a&b.rpt", 200000),
            "<CLIENTUPDATE action=\"get_file\" file_name=\"Reports\\a&amp;b.rpt\" "
            "max_size=\"100000\" offset = \"200000\"/>");
}

TEST(ServerUpdateWire, GetFileRequestsAreReadBackWhateverTheTaskPathAdds) {
  for (const char* name : {"a.dll", "Reports\\a&b <c>.rpt", "\"q\".bpl"}) {
    std::string text = GetFileRequestText(name, 300000);
    EXPECT_EQ(ReadGetFileRequest(text), (TGetFileRequest{name, 300000})) << name;
    // Extra attributes ahead of the action, and an XML declaration before the element, must not
    // disturb the reading: attributes are found by name, not by position.
    text.insert(text.find(" action"), " TRUST_CODE=\"abc\" zip_result=\"1\"");
    EXPECT_EQ(ReadGetFileRequest("<?xml version=\"1.0\"?>\n" + text), (TGetFileRequest{name, 300000}));
  }
  // Another action, a missing or non-numeric offset, another root element and text that is not XML
  // all give an empty result; none of them may raise.
  for (const char* other :
       {"<CLIENTUPDATE action=\"compare_files\"><FILE/></CLIENTUPDATE>",
        "<CLIENTUPDATE action=\"get_file\" file_name=\"a\"/>",
        "<CLIENTUPDATE action=\"get_file\" file_name=\"a\" offset=\"x\"/>",
        "<OTHER action=\"get_file\" file_name=\"a\" offset=\"0\"/>", "", "<"})
    EXPECT_FALSE(ReadGetFileRequest(other).has_value()) << other;
}

// The head read from the start tag alone follows the same rules as the full read.
TEST(ServerUpdateWire, AnswerHeadPeekedAgreesWithTheFullRead) {
  // The part size may be absent, but the finished flag may not. A value that is present and cannot
  // be read spoils the whole head.
  const struct {
    const char* Answer;
    std::optional<TGetFileHead> Head;
  } cases[] = {
      {"<CLIENTUPDATE part_size=\"4\" finished=\"0\">QUJD</CLIENTUPDATE>", TGetFileHead{4, false}},
      {"<?xml version=\"1.0\"?><CLIENTUPDATE finished=\"TRUE\"/>", TGetFileHead{std::nullopt, true}},
      {"<CLIENTUPDATE part_size=\"4\">QUJD</CLIENTUPDATE>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"x\" finished=\"0\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"4\" finished=\"yes\"/>", std::nullopt},
      {"not xml", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    const std::optional<TGetFileHead> peeked = PeekGetFileHead(c.Answer);
    // Has to be an assertion that stops the test, since the lines below dereference the peeked
    // head.
    ASSERT_EQ(peeked.has_value(), c.Head.has_value());
    // For answers without a usable head only the peek is pinned; the full read is not called on
    // them.
    if (!c.Head) continue;
    EXPECT_EQ(peeked->PartSize, c.Head->PartSize);
    EXPECT_EQ(peeked->Finished, c.Head->Finished);
    const TGetFileHead full = ReadGetFileHead(ParseXMLRoot(c.Answer));
    EXPECT_EQ(full.PartSize, c.Head->PartSize);
    EXPECT_EQ(full.Finished, c.Head->Finished);
  }
}

TEST(ServerUpdateWire, NamesThatCouldLeaveTheClientFolderAreRefused) {
  InitLogFolder();  // refusals are logged
  // One leading backslash and a "." component are accepted, because neither leads out of the
  // folder.
  for (const char* good : {"a.dll", "\\CORELINK.DLL", "Reports\\a.rpt", "Reports/./a.rpt"})
    EXPECT_NO_THROW(CheckServerFileName(good)) << good;
  // A ".." component is refused even where the path would end up inside again, as in a\..\b. A
  // colon is refused anywhere, which covers drive letters as well as stream names.
  for (const char* bad : {"", "..\\a.dll", "Reports\\..\\..\\a", "a\\..\\b", "C:\\a.dll", "C:a.dll",
                          "\\\\srv\\share\\a", "\\\\?\\C:\\a", "//srv/a", "/etc/passwd",
                          "a.dll:stream"})
    EXPECT_THROW(CheckServerFileName(bad), ENError) << bad;
}

// --- the engine against the stand-in server ---

constexpr const char* kResourceList =
    "<RESOURCELIST><RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиент\" REQUIRED=\"1\">"
    "<ITEM><ITEM PATH=\"*.BPL\"/><ITEM PATH=\"CORELINK.DLL\"/><ITEM PATH=\"REPORTS\\*.RPT\"/>"
    "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>";

class UpdateFromServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitLogFolder(); }

  void SetUp() override {
    fs::create_directories(FClient);
    fs::create_directories(FReference);
    // Names the same masks as the server configuration below, in another case, so the two sides
    // agree only if masks ignore case.
    FContext.Params.SetResData(kResourceList);
  }
  // An update that raised may leave the global transaction in place; the next test must not
  // inherit it.
  void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

  void StartServer(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json config = {
        {"update",
         {{"reference_folder", FReference.string()},
          {"resources",
           {{{"name", "CLIENT"}, {"caption", "Клиент"}, {"required", true},
             {"masks", {"*.bpl", "corelink.dll", "Reports\\*.rpt"}}}}}}}};
    // A merge patch goes into nested objects, so a test can add one key under "update" and keep
    // the reference folder and resources. Arrays are replaced whole.
    config.merge_patch(extra);
    FAppServerSession.Start(config);
    // Fetched again after every start, because some tests start the server repeatedly and the
    // pointer belongs to the current session.
    FAppServer = &FAppServerSession.Server();
  }

  // The "get_file" offsets the server was sent for each file, in the order they
  // came.
  std::map<std::string, std::vector<size_t>> AskedOffsets() const {
    std::map<std::string, std::vector<size_t>> asked;
    for (const auto& record : FAppServer->State().Log.Records()) {
      // The default value covers records that carry no action.
      if (record.value("action", std::string()) != "get_file") continue;
      const TXMLNode task = ParseXMLRoot(record["task"].get<std::string>());
      asked[task.Pugi().attribute("file_name").value()].push_back(
          std::stoull(task.Pugi().attribute("offset").value()));
    }
    return asked;
  }

  // Every "get_file" request the server was sent, as "name@offset".
  std::vector<std::string> AskedPieces() const {
    // Grouped by file name, not by arrival across files, because the offsets come from a sorted
    // map.
    std::vector<std::string> asked;
    for (const auto& [name, offsets] : AskedOffsets())
      for (const size_t offset : offsets) asked.push_back(name + "@" + std::to_string(offset));
    return asked;
  }

  // Every file of `sizes` was asked for exactly at offset 0 and then at each sum
  // of the pieces before (the server's pieces are 100000 bytes), in that order:
  // no offset at or past a file's end, none twice, none out of turn.
  void ExpectOffsetsFollowTheAnswers(const std::map<std::string, size_t>& sizes) const {
    const std::map<std::string, std::vector<size_t>> asked = AskedOffsets();
    for (const auto& [name, size] : sizes) {
      std::vector<size_t> expected;
      // The first condition makes an empty file count as one request at offset 0. For 250000 bytes
      // the loop gives 0, 100000 and 200000; for 200000 it gives 0 and 100000, since the end
      // itself must not be asked for.
      for (size_t offset = 0; offset == 0 || offset < size; offset += 100000) expected.push_back(offset);
      const auto found = asked.find(name);
      // A file that was never asked for is compared as an empty list, so it is reported by name
      // and the end iterator is not dereferenced.
      EXPECT_EQ(found == asked.end() ? std::vector<size_t>{} : found->second, expected) << name;
    }
    // Catches requests for files that are not in the expected list, which the loop above cannot
    // see.
    EXPECT_EQ(asked.size(), sizes.size());
  }

  // Every call builds a new engine over the same context, so nothing kept inside an engine carries
  // over between two updates.
  void Update() { TUpdateFromServer(FContext.Context).DoUpdate({"CLIENT"}); }
  void Update(IFileOps& files) {
    TUpdateFromServer(FContext.WithFiles(files)).DoUpdate({"CLIENT"});
  }

  // The order of these members is binding. Both folders derive from the root, the context needs
  // the client folder and the UI, and the session holds the context's server object. Destruction
  // in reverse ends the session while that object still exists.
  TTempDir FRoot;
  fs::path FClient = FRoot / "client";
  fs::path FReference = FRoot / "reference";
  test::TScriptedUI FUI;
  test::TTestUpdateContext FContext{FClient, FUI};
  TNServer& FServer = FContext.Server;
  test::TAppServerSession FAppServerSession{FServer};
  appserver::TAppServer* FAppServer = nullptr;
};

TEST_F(UpdateFromServerTest, ManifestListsTheLocalFilesOfTheResources) {
  WriteFile(FClient / "Reports/a.rpt", "report");
  WriteFile(FClient / "lib.bpl", "");
  WriteFile(FClient / "other.txt", "not under a mask");
  // A fixed time with 123 ms, so that the TIME attribute can be computed exactly below,
  // milliseconds included.
  const timespec times[2] = {{1700000000, 123000000}, {1700000000, 123000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (FClient / "Reports/a.rpt").c_str(), times, 0), 0);
  // No server is started in this test: the request is built from the local files alone.
  const TXMLNode root = ParseXMLRoot(TUpdateFromServer(FContext.Context).CompareFilesRequest({"CLIENT"}));
  ASSERT_EQ(root.Name(), "CLIENTUPDATE");
  EXPECT_EQ(root.Pugi().attribute("action").as_string(), std::string("compare_files"));
  const pugi::xml_node files = root.Pugi().child("FILE");
  std::vector<std::string> names;
  for (const pugi::xml_node item : files.children("FILE")) names.push_back(item.attribute("NAME").value());
  // The empty file is listed, the file outside the masks is not. The folder keeps its spelling on
  // disk, although the mask is written in upper case, and is joined with a backslash.
  EXPECT_EQ(names, (std::vector<std::string>{"lib.bpl", "Reports\\a.rpt"}));
  const pugi::xml_node report = files.find_child_by_attribute("FILE", "NAME", "Reports\\a.rpt");
  EXPECT_STREQ(report.attribute("SIZE").value(), "6");
  EXPECT_EQ(std::string(report.attribute("TIME").value()),
            ManifestTimeText(FromSystemTime(std::chrono::system_clock::from_time_t(1700000000) +
                                            std::chrono::milliseconds(123))));
  EXPECT_EQ(std::string(report.attribute("CRC").value()),
            std::to_string(FileCRC32(FClient / "Reports/a.rpt")));
  // Attributes in their order.
  EXPECT_STREQ(report.first_attribute().name(), "NAME");
  EXPECT_STREQ(report.last_attribute().name(), "CRC");
  // The request also carries the definitions of the resources it is about, next to the file list.
  EXPECT_STREQ(root.Pugi().child("RESOURCE").child("RESOURCE").attribute("NAME").value(), "CLIENT");
}

TEST_F(UpdateFromServerTest, MissingClientFolderIsReportedBeforeAnythingIsSent) {
  // This folder is never created and no server runs, so the error can only come from the check of
  // the client folder.
  test::TTestUpdateContext nowhere(FRoot / "nowhere", FUI);
  nowhere.Params.SetResData(kResourceList);
  try {
    TUpdateFromServer(nowhere.Context).CompareFilesRequest({"CLIENT"});
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), -1);
    EXPECT_NE(e.Msg().find("Указанный путь: "), std::string::npos);
    EXPECT_NE(e.Msg().find(" не доступен. "), std::string::npos);
  }
}

TEST_F(UpdateFromServerTest, PiecesFollowTheOffsets) {
  // 250000 bytes: offsets 0, 100000, 200000; 0 bytes: an empty "FILE" and
  // "finished" at offset 0 give an empty file.
  for (const size_t size : {size_t{250000}, size_t{200000}, size_t{100000}, size_t{1}, size_t{0}}) {
    SCOPED_TRACE(size);
    fs::remove_all(FClient);
    fs::remove_all(FReference);
    fs::create_directories(FClient);
    std::string content(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size: byte 0 is 0 but
    // byte 100000 is 212. Pieces swapped or written at a wrong offset therefore change the
    // content.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
    WriteFile(FReference / "big.bpl", content);
    // Started anew for each size because the check of offsets looks at the whole request log.
    StartServer();
    Update();
    EXPECT_EQ(ReadFile(FClient / "big.bpl"), content);
    ExpectOffsetsFollowTheAnswers({{"big.bpl", size}});
  }
}

// Pieces are asked for ahead of time, the next files beside the current one:
// still each file's pieces one after the other at the offsets its answers gave.
TEST_F(UpdateFromServerTest, EveryPieceOfSeveralFilesIsAskedForOnceInTurn) {
  // Sizes around the piece limit: 99999 needs one request, 100001 a second one for a single byte,
  // 700000 seven, and the empty file still one.
  const std::map<std::string, size_t> sizes = {
      {"a.bpl", 250000}, {"b.bpl", 0}, {"c.bpl", 100001}, {"d.bpl", 700000}, {"e.bpl", 99999}};
  for (const auto& [name, size] : sizes) WriteFile(FReference / name, std::string(size, name[0]));
  StartServer();
  Update();
  ExpectOffsetsFollowTheAnswers(sizes);
  for (const auto& [name, size] : sizes) EXPECT_EQ(ReadFile(FClient / name).size(), size);
}

TEST_F(UpdateFromServerTest, TheFilesTimeIsAppliedInTwoSecondSteps) {
  WriteFile(FReference / "a.bpl", "x");
  // 1700000003.7 s has to end up as 1700000002: the fraction is dropped and the odd second goes
  // down to the even one below.
  const timespec times[2] = {{1700000003, 700000000}, {1700000003, 700000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (FReference / "a.bpl").c_str(), times, 0), 0);
  StartServer();
  Update();
  const auto written = fs::last_write_time(FClient / "a.bpl");
  const auto expected = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(1700000002));
  EXPECT_EQ(written, expected);
}

TEST_F(UpdateFromServerTest, AWrongPartSizeFailsAndRollsBack) {
  WriteFile(FReference / "a.bpl", "new content");
  WriteFile(FClient / "a.bpl", "old");
  // The fault is tied to get_file, so the comparison of files succeeds and the run breaks only
  // once a piece arrives.
  StartServer({{"faults", {{{"kind", "wrong_part_size"}, {"action", "get_file"}}}}});
  try {
    Update();
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), "EAssertionFailed");
    EXPECT_NE(e.Message().find("Assertion failure"), std::string::npos);
    EXPECT_NE(e.Message().find("client\\updater\\src\\ClientUpdateUtils"), std::string::npos);
    EXPECT_NE(e.Message().find("594"), std::string::npos);
  }
  // The old file has to survive, since a download replaces it only at the commit.
  EXPECT_EQ(ReadFile(FClient / "a.bpl"), "old");
}

TEST_F(UpdateFromServerTest, AStagedCopyWithTheRightCrcIsReused) {
  WriteFile(FReference / "a.bpl", "new content");
  WriteFile(FClient / "a.bpl.~new", "new content");  // left by an interrupted run
  StartServer();
  Update();
  EXPECT_EQ(ReadFile(FClient / "a.bpl"), "new content");
  // The staged copy matched the announced checksum, so no piece was requested.
  EXPECT_TRUE(AskedPieces().empty());
  // A staged copy with other content is downloaded again.
  WriteFile(FReference / "a.bpl", "newer content");
  WriteFile(FClient / "a.bpl.~new", "stale");
  Update();
  EXPECT_EQ(ReadFile(FClient / "a.bpl"), "newer content");
  // The log still held no get_file request before this run, so the single one belongs to it; 13
  // bytes fit into one piece.
  EXPECT_EQ(AskedPieces().size(), 1u);
}

// A new program gains execute bits, told by its first bytes: those downloaded, or
// those of a staged copy taken over from an earlier run.
TEST_F(UpdateFromServerTest, ANewProgramIsMadeExecutableWhetherDownloadedOrReused) {
  const auto executable = [](const fs::path& path) {
    // Only the owner's execute bit is looked at, so the result does not depend on what group and
    // others are granted.
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "staged copy reused" : "downloaded");
    fs::remove_all(FClient);
    fs::remove_all(FReference);
    fs::create_directories(FClient);
    // The ELF marker is split into two literals because E is a hexadecimal digit and would
    // otherwise be taken into the \x7f escape. The last file starts with # but not with #!, so one
    // matching byte must not be enough.
    const std::map<std::string, std::string> files = {
        {"tool.bpl", "#!/bin/sh\n"}, {"lib.bpl", "\x7f" "ELF..."}, {"data.bpl", "#not a program"}};
    for (const auto& [name, content] : files) {
      WriteFile(FReference / name, content);
      if (reused) WriteFile(FClient / (name + ".~new"), content);
    }
    StartServer();
    Update();
    // Shows that the intended path was taken: no request at all when staged copies were reused, at
    // least one otherwise.
    EXPECT_EQ(AskedPieces().empty(), reused);
    EXPECT_TRUE(executable(FClient / "tool.bpl"));
    EXPECT_TRUE(executable(FClient / "lib.bpl"));
    EXPECT_FALSE(executable(FClient / "data.bpl"));
  }
}

TEST_F(UpdateFromServerTest, TheServerInterfaceLibraryIsStoredBesideTheRunningOne) {
  WriteFile(FReference / "corelink.dll", "core v2");
  WriteFile(FClient / "corelink.dll", "core v1");
  StartServer({{"update", {{"leading_backslash", true}}}});
  // The server names it "\corelink.dll"; the rule is about its upper-case form.
  Update();
  // The existing library stays as it is; the new version lands under a separate name with an
  // underscore in front.
  EXPECT_EQ(ReadFile(FClient / "corelink.dll"), "core v1");
  EXPECT_EQ(ReadFile(FClient / "_CORELINK.DLL"), "core v2");
}

TEST_F(UpdateFromServerTest, ProgressShowsEveryChangedFile) {
  WriteFile(FReference / "a.bpl", "a");
  WriteFile(FClient / "gone.bpl", "b");
  StartServer();
  test::TScriptedUI& ui = FUI;
  // The progress window depends on this switch in the context as well as on there being changes.
  FContext.Context.ProgressAllowed = true;
  Update();
  EXPECT_EQ(ui.ProgressTitles, (std::vector<std::string>{"Обновление файлов программы"}));
  // One file to copy and one to remove, because gone.bpl does not exist in the reference folder.
  EXPECT_EQ(ui.LastProgressMax, 2);
  EXPECT_EQ(ui.ProgressLines, (std::vector<std::string>{"Процесс обновления..", "Копируется файл: a.bpl",
                                                        "Удаляется файл: gone.bpl"}));
  EXPECT_FALSE(ui.ProgressOpen);
  // Nothing to change: no window at all.
  ui.ProgressTitles.clear();
  Update();
  EXPECT_TRUE(ui.ProgressTitles.empty());
}

TEST_F(UpdateFromServerTest, ParametersFromTheServer) {
  // The connection settings are given twice, as an attribute and inside the updater parameters,
  // with different addresses to show which one is used.
  StartServer({{"update",
                {{"attributes",
                  {{"client_update_type_default", "4"},
                   {"client_share_folder", "\\\\srv\\olm"},
                   {"client_pathes_list", "\\\\a;\\\\b"},
                   {"update_server_ini", "[HTTP]\r\nURL=http://first/"}}},
                 {"client_updater_params", "<params><ini>[HTTP]\r\nURL=http://second/</ini></params>"}}}});
  TUpdateEngine::LoadParamsFromServer(FServer, FContext.Params);
  const TUpdaterParams& params = FContext.Params;
  EXPECT_EQ(params.ServerUpdateKind(), 4);
  EXPECT_TRUE(params.isTakedServer());
  EXPECT_EQ(params.Path(), "\\\\srv\\olm");
  EXPECT_EQ(params.ExPathes(), "\\\\a;\\\\b");
  // The override wins (XML reading turns the line breaks into LF).
  EXPECT_EQ(params.ConnectionIni(), "[HTTP]\nURL=http://second/");
  EXPECT_NE(params.ResData().find("CLIENT"), std::string::npos);
}

TEST_F(UpdateFromServerTest, ANonIntegerKindFromTheServerRaises) {
  // The kind must raise when it is not a number, rather than quietly fall back to some default.
  StartServer({{"update", {{"attributes", {{"client_share_folder", "\\\\srv"},
                                           {"client_update_type_default", "x"}}}}}});
  EXPECT_THROW(TUpdateEngine::LoadParamsFromServer(FServer, FContext.Params), EConvertError);
}

TEST_F(UpdateFromServerTest, NoUpdateServerWithoutItsSettings) {
  StartServer();
  TUpdateFromServer engine(FContext.Context);
  // Without connection settings there is no second server to switch to, so EndUpdate has nothing
  // to switch back from and must not log that it did.
  engine.BeginUpdate();
  EXPECT_FALSE(engine.NeedsUpdate());  // asked of the main session
  engine.EndUpdate();
  const std::string log = ReadFile(BootLogFileName());
  EXPECT_EQ(log.find("Switching back to main server.."), std::string::npos);
}

TEST_F(UpdateFromServerTest, AnUnreachableUpdateServerLeavesTheMainSessionCurrent) {
  StartServer();
  // Port 1 on the local host, where nothing is expected to listen, makes the connection attempt
  // fail.
  FContext.Params.SetConnectionIni("[HTTP]\r\nURL=http://127.0.0.1:1/\r\n");
  WriteFile(FClient / "Olm2Clnt.ini", "[SERVER]\r\nServerMode=HTTP\r\n");
  AppIdentity().IniFileName = (FClient / "Olm2Clnt.ini").string();
  TUpdateFromServer engine(FContext.Context);
  EXPECT_ANY_THROW(engine.BeginUpdate());
  WriteFile(FReference / "a.bpl", "new");
  // The same engine object is used after the failed BeginUpdate. The new file is missing on the
  // client, so a working main session must answer that an update is needed.
  EXPECT_TRUE(engine.NeedsUpdate());  // asked of the main session
}

// --- failures: nothing half-updated, nothing left behind ---

class UpdateFromServerFailureTest : public UpdateFromServerTest {
 protected:
  void Populate() {
    // Clearing the whole folder also drops staged files and a journal left by an earlier run. The
    // download cache is not touched by this, so tests that need it empty clear it themselves.
    fs::remove_all(FClient);
    fs::create_directories(FClient);
    for (const auto& [name, content] : FOld) WriteFile(FClient / name, content);
  }
  // Runs an update with the changing calls `failAt` failing; the calls made and
  // whether it raised.
  std::vector<std::string> RunFailing(std::set<int> failAt, bool& raised, int error = EIO) {
    // Calls are numbered from 1. An empty set lets everything succeed and merely records the
    // order, which is how tests find the call they want to fail.
    test::TFailingFileOps ops(std::move(failAt), error);
    raised = false;
    try {
      Update(ops);
    } catch (const std::exception&) {
      raised = true;
    }
    return ops.Calls();
  }
  size_t GetFileCount() const { return AskedPieces().size(); }
  // The server publishes the new version of the client's files.
  void PublishNew() {
    // notes.txt is part of the expected result but not of the publication: it lies under no mask,
    // so an update must neither fetch nor delete it.
    for (const auto& [name, content] : FNew)
      if (name != "notes.txt") WriteFile(FReference / name, content);
  }

  // Together the two trees cover a replaced file, a removed one, an added one, one in a subfolder
  // and one that is none of the update's business. The new a.bpl takes three pieces.
  const TTree FOld = {{"a.bpl", "old a"}, {"gone.bpl", "removed by the update"},
                      {"Reports/r.rpt", "old report"}, {"notes.txt", "the user's own"}};
  const TTree FNew = {{"a.bpl", std::string(250000, 'a')}, {"b.bpl", "new b"},
                      {"Reports/r.rpt", "new report"}, {"notes.txt", "the user's own"}};
};

TEST_F(UpdateFromServerFailureTest, EveryFailingWriteLeavesTheOldFolderAndNothingBehind) {
  PublishNew();
  StartServer();
  Populate();
  bool raised = false;
  // The clean run gives the number of changing calls; the loop below then fails each of them once.
  const std::vector<std::string> clean = RunFailing({}, raised);
  ASSERT_FALSE(raised);
  // Comparing the whole tree also proves that no staged file or journal is left after a success.
  ASSERT_EQ(ReadTree(FClient), FNew);
  // Guards the loop below: if some kind of operation bypassed the replaceable file operations, its
  // failure would silently go untested.
  for (const char* kind : {"create ", "write ", "close ", "chmod ", "touch ", "sync "})
    EXPECT_TRUE(std::any_of(clean.begin(), clean.end(),
                            [kind](const std::string& c) { return c.rfind(kind, 0) == 0; }))
        << kind << "is not reached by the seam";
  for (int n = 1; n <= static_cast<int>(clean.size()); ++n) {
    Populate();
    // A failed run keeps its complete downloads. Left in the cache, they would spare the next run
    // some writes and shift the numbering of the calls.
    TDownloadCache::ForClientFolder(FClient.string(), RealFileOps()).Clear();
    const std::vector<std::string> calls = RunFailing({n}, raised);
    SCOPED_TRACE("failed call " + std::to_string(n) + ": " + calls.at(static_cast<size_t>(n - 1)));
    // A failing call may or may not make the update fail, but the folder has to match one version
    // entirely, never a mixture of both.
    if (raised)
      EXPECT_EQ(ReadTree(FClient), FOld);
    else
      EXPECT_EQ(ReadTree(FClient), FNew);  // a retried rename, a removal done at the end
  }
}

TEST_F(UpdateFromServerFailureTest, WholeDownloadsOfAFailedRunAreNotFetchedAgain) {
  PublishNew();
  StartServer();
  Populate();
  bool raised = false;
  const std::vector<std::string> clean = RunFailing({}, raised);
  // Fail the commit's first rename: every file has arrived by then.
  const auto commit = std::find_if(clean.begin(), clean.end(), [](const std::string& c) {
    return c.rfind("rename ", 0) == 0 && c.find(".~new -> ") != std::string::npos;
  });
  ASSERT_NE(commit, clean.end());
  Populate();
  // The position in the list counts from 0 and the calls from 1, hence the addition.
  RunFailing({static_cast<int>(commit - clean.begin()) + 1}, raised);
  ASSERT_TRUE(raised);
  // The downloads kept for the next run must not show up in the client folder.
  EXPECT_EQ(ReadTree(FClient), FOld);
  // Emptied so that the count below covers the repeated update alone.
  FAppServer->State().Log.Clear();
  Update();
  EXPECT_EQ(ReadTree(FClient), FNew);
  EXPECT_EQ(GetFileCount(), 0u) << "every file came from the download cache";
  // Taken once: the cache is empty again.
  EXPECT_TRUE(fs::is_empty(TDownloadCache::ForClientFolder(FClient.string(), RealFileOps()).Folder()));
}

TEST_F(UpdateFromServerFailureTest, AFullDiskGivesUpTheCacheFirst) {
  WriteFile(FReference / "a.bpl", FNew.at("a.bpl"));
  StartServer();
  Populate();
  bool raised = false;
  const std::vector<std::string> clean = RunFailing({}, raised);
  const auto write = std::find_if(clean.begin(), clean.end(),
                                  [](const std::string& c) { return c.rfind("write ", 0) == 0; });
  ASSERT_NE(write, clean.end());
  Populate();
  // The cache gets an entry beforehand, so that there is something to give up when the disk is
  // full.
  TDownloadCache cache = TDownloadCache::ForClientFolder(FClient.string(), RealFileOps());
  WriteFile(FClient / "kept.bpl", "kept");
  ASSERT_TRUE(cache.Keep("kept.bpl", FileCRC32(FClient / "kept.bpl"), (FClient / "kept.bpl").string()));
  // The first write finds the disk full; the cache goes, the write is tried again.
  RunFailing({static_cast<int>(write - clean.begin()) + 1}, raised, ENOSPC);
  EXPECT_FALSE(raised);
  EXPECT_EQ(ReadFile(FClient / "a.bpl"), FNew.at("a.bpl"));
  EXPECT_TRUE(fs::is_empty(cache.Folder()));
}

// A real full disk (a small memory file system as the client folder; mounting it
// needs root).
TEST_F(UpdateFromServerFailureTest, ARealFullDiskRollsBackAndLeavesNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system for the client folder needs root";
  Populate();
  const fs::path small = FRoot / "small";
  fs::create_directories(small);
  // Mounting can be refused even to root, for instance inside a container, so this skips the test
  // and does not fail it.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
  // Unmounts on every way out of the test, including a failed check, and before the fixture
  // removes the temporary root. The detached form works even while something still holds the
  // mount.
  struct TUnmount {
    fs::path Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{small};
  for (const auto& [name, content] : FOld) WriteFile(small / name, content);
  // Two files of 300000 bytes make 600000, more than the 524288 of the file system, while either
  // one fits alone. The disk therefore fills up in the middle of the update.
  WriteFile(FReference / "a.bpl", std::string(300000, 'a'));
  WriteFile(FReference / "b.bpl", std::string(300000, 'b'));  // does not fit beside a.bpl
  WriteFile(FReference / "Reports/r.rpt", "new report");
  StartServer();
  // Put together by hand because the fixture's context points at the ordinary client folder;
  // parameters, server and UI are shared with it.
  const TUpdateContext onSmall{ClientFolderText(small.string()), FContext.Params, FServer, FUI,
                               RealFileOps(), FContext.CommandLine};
  EXPECT_THROW(TUpdateFromServer(onSmall).DoUpdate({"CLIENT"}), ENError);
  EXPECT_EQ(ReadTree(small), FOld);
  // The message names the file only; the boot log says why it failed.
  const std::string log = ReadFile(BootLogFileName());
  // The reason is taken from the system's own text for ENOSPC and has to follow the name of the
  // staged file.
  EXPECT_NE(log.find(".~new: " + std::error_code(ENOSPC, std::generic_category()).message()), std::string::npos)
      << log;
}

TEST_F(UpdateFromServerFailureTest, ANameThroughALinkInTheClientFolderIsRefused) {
  const fs::path outside = FRoot / "outside";
  fs::create_directories(outside);
  Populate();
  fs::remove_all(FClient / "Reports");
  // The name Reports\x.rpt is harmless as text; it leads out of the client folder only because
  // Reports is a link. The refusal thus depends on looking at the disk, not just at the name.
  fs::create_directory_symlink(outside, FClient / "Reports");
  WriteFile(FReference / "Reports/x.rpt", "planted");
  // A second file with a proper name shows that one refused name stops the whole update, not
  // merely its own file.
  WriteFile(FReference / "b.bpl", "new b");
  StartServer();
  try {
    Update();
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& e) {
    EXPECT_NE(e.Message().find("Недопустимое имя файла от сервера"), std::string::npos) << e.Message();
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(FClient / "b.bpl"));  // refused before anything changed
  // Without a journal there is nothing for a later start to recover: the refusal comes before the
  // update begins its changes.
  EXPECT_FALSE(fs::exists(FClient / TUpdateJournal::kFileName));
}

}  // namespace
}  // namespace olm
