// "CLIENTUPDATE": the update parameters, the manifest comparison against the
// reference folder, and files fetched piece by piece.

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <random>

#include "tests/standins/appserver/gzip_writer.h"
#include "tests/standins/appserver/server_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_dac_override.h"

namespace olm::appserver::test {
namespace {

namespace fs = std::filesystem;

// Tests how a client updates itself from a temporary reference folder whose contents and file
// times are known. SetUp writes the files; Start then configures the server and opens the session
// that the other helpers use, so it must run before them. Compare sends a manifest and returns the
// copy and delete items, and Download asks GetFile for piece after piece, decoding each with
// DecodeBase64, until an answer says it is finished. Tests that need other files or settings
// arrange them before Start or through its callback, and some rewrite a file while the server
// runs.
std::string DecodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t value = kAlphabet.find(c);
    if (value == std::string::npos) throw std::runtime_error("not Base64");
    // Each character adds six bits. Older bits drop off the top of the unsigned buffer, which does
    // no harm because only the lowest "bits" of them are still unread.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "QUI=" the values are 16, 20 and 8: after the second, 12 bits are held and the top
      // eight give 65, "A"; after the third, 10 bits are held and give 66, "B". The two left over
      // are dropped at the equals sign.
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string RandomBytes(size_t size) {
  // The fixed seed gives the same bytes on every run, and such bytes hardly compress, which the
  // test of kept pieces relies on. A shorter result is the beginning of a longer one.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Sets a file's time to 2021-03-04 05:06:07.089 local time.
void SetKnownTime(const fs::path& file) {
  std::tm tm{};
  // Years count from 1900 and months from 0, so 121 and 2 mean March 2021.
  tm.tm_year = 121, tm.tm_mon = 2, tm.tm_mday = 4, tm.tm_hour = 5, tm.tm_min = 6, tm.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  const timespec times[2] = {{mktime(&tm), 89'000'000}, {mktime(&tm), 89'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}
// Must stay equal to the moment SetKnownTime sets, 89'000'000 nanoseconds being the .089;
// manifests send it and downloads are compared with it.
constexpr const char* kKnownTime = "2021-03-04T05:06:07.089";

// The values stay text as answered, the CRC in decimal; an attribute that is absent becomes an
// empty string.
struct TFileItem {
  std::string Action, Name, Crc;
};

class UpdateTest : public TServerTest {
 protected:
  void SetUp() override {
    // The last two files match no mask of the CLIENT resource: one has another extension, the
    // other lies in a folder the masks do not name. They must not turn up in a comparison.
    FFiles = {{"ClientShell.exe", RandomBytes(250000)}, {"Same.bpl", "same content"},
              {"empty.bpl", ""}, {"lib/a.bpl", "library a"}, {"notes.txt", "not published"},
              {"Sub/deep/x.bpl", "too deep"}};
    for (const auto& [name, content] : FFiles) {
      olm::test::WriteFile(FReference / name, content);
      // Writing the content changes the file's time, so the time is set afterwards.
      SetKnownTime(FReference / name);
    }
  }

  // The callback runs after the defaults are filled in and before the server starts, so it can
  // replace any of them.
  void Start(const std::function<void(TServerConfig&)>& adjust = {}) {
    TServerConfig config;
    config.Update.ReferenceFolder = FReference.Path();
    // "*.bpl" covers the top folder only, which is why lib needs a mask of its own. The flag is
    // answered as REQUIRED.
    config.Update.Resources = {{"CLIENT", "Клиент", true, {"ClientShell.exe", "*.bpl", "lib\\*.bpl"}},
                               {"INI", "Настройки", false, {"*.ini"}}};
    if (adjust) adjust(config);
    StartServer(config);
    FSession = LoginNobody();
  }

  std::vector<TFileItem> Compare(const std::string& manifest, const std::string& resources = "CLIENT") {
    const std::string answer =
        Process({"CLIENTUPDATE", {{"action", "compare_files"}},
                 "<FILE>" + manifest + "</FILE><RESOURCE><RESOURCE NAME=\"" + resources + "\"/></RESOURCE>"},
                FSession);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(answer.c_str())) << answer;
    std::vector<TFileItem> items;
    // Takes FILE elements at any depth, so the result does not depend on how the answer nests
    // them.
    for (const pugi::xpath_node& node : document.select_nodes("//FILE"))
      items.push_back({node.node().attribute("action").value(), node.node().attribute("NAME").value(),
                       node.node().attribute("CRC").value()});
    return items;
  }

  // Size and CRC are computed from the content passed in, so passing other text describes an
  // outdated copy of the file.
  std::string ManifestItem(const std::string& name, const std::string& content,
                           const std::string& time = kKnownTime) {
    return "<FILE NAME=\"" + XmlEscape(name) + "\" SIZE=\"" + std::to_string(content.size()) +
           "\" TIME=\"" + time + "\" CRC=\"" + std::to_string(Crc32(content)) + "\"/>";
  }

  // Builds the task text by hand and sends it through Call. The trust code covers just the task
  // name and action, so file name, size and offset can vary without changing it.
  std::string GetFile(const std::string& name, int64_t offset, int64_t maxSize = 100000) {
    // Written as the client writes it: "offset" with blanks around its equals sign.
    std::string task = "<CLIENTUPDATE action=\"get_file\" file_name=\"" + XmlEscape(name) +
                       "\" max_size=\"" + std::to_string(maxSize) + "\" offset = \"" +
                       std::to_string(offset) + "\" TRUST_CODE=\"" + Md5Lower("CLIENTUPDATEget_file") +
                       "\" zip_result=\"1\"/>";
    return Call("job_process", FSession, {{"task", task}});
  }

  // Fetches a whole file; returns its bytes and the answers' last "time".
  std::pair<std::string, std::string> Download(const std::string& name, int* pieces = nullptr) {
    std::string bytes, time;
    for (int piece = 0;; ++piece) {
      // The bytes received so far are the next offset: a file of 250000 bytes is asked for at 0,
      // 100000 and 200000.
      const std::string answer = GetFile(name, static_cast<int64_t>(bytes.size()));
      pugi::xml_document document;
      if (!document.load_string(answer.c_str())) throw std::runtime_error(answer);
      const pugi::xml_node root = document.document_element();
      const std::string part = DecodeBase64(root.child("FILE").text().get());
      // part_size counts the decoded bytes, not the Base64 characters.
      EXPECT_EQ(std::to_string(part.size()), root.attribute("part_size").value());
      bytes += part;
      time = root.attribute("time").value();
      if (std::string(root.attribute("finished").value()) == "1") {
        if (pieces) *pieces = piece + 1;
        return {bytes, time};
      }
      // An empty piece that is not the last would repeat the same offset forever.
      if (part.empty()) throw std::runtime_error("no progress: " + answer);
    }
  }

  olm::test::TTempDir FReference;
  // Keys are paths with forward slashes, while the server's names use backslashes, so names under
  // lib must be translated before a lookup.
  std::map<std::string, std::string> FFiles;
  int64_t FSession = 0;
};

TEST_F(UpdateTest, ResourceDescriptionCarriesTheConfiguredParameters) {
  Start([](TServerConfig& config) {
    // With no resources configured, the list in the answer is the attribute text given below; the
    // next test covers the list built from resources.
    config.Update.Resources.clear();
    config.Update.Attributes = {{"client_update_type_default", "2"},
                                {"client_share_folder", "\\\\srv\\share"},
                                {"update_server_ini", "[SERVER]\nServerMode=HTTP"},
                                {"client_resource_description",
                                 "<RESOURCELIST>\r\n<RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE></RESOURCELIST>"}};
    config.Update.UpdaterParams = "<params><ini>[HTTP]\nURL=http://u/</ini></params>";
  });
  const std::string answer = Process({"CLIENTUPDATE", {{"action", "get_resource_description"}}}, FSession);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(answer.c_str())) << answer;
  const pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.attribute("client_update_type_default").value(), "2");
  EXPECT_STREQ(root.attribute("client_share_folder").value(), "\\\\srv\\share");
  // An XML parser reads a raw line break in an attribute as a blank, so this holds only if the
  // server writes the break as a character reference.
  EXPECT_STREQ(root.attribute("update_server_ini").value(), "[SERVER]\nServerMode=HTTP");
  // Line breaks of the resource list travel written out, as "&#13;&#10;" in the value.
  EXPECT_STREQ(root.attribute("client_resource_description").value(),
               "<RESOURCELIST>&#13;&#10;<RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE></RESOURCELIST>");
  // The parameters come back as the text of the element, their own tags included, not as child
  // elements.
  EXPECT_STREQ(root.child("client_updater_params").text().get(),
               "<params><ini>[HTTP]\nURL=http://u/</ini></params>");
}

TEST_F(UpdateTest, ResourceDescriptionListsConfiguredResources) {
  Start();
  const std::string answer = Process({"CLIENTUPDATE", {{"action", "get_resource_description"}}}, FSession);
  pugi::xml_document list;
  // The attribute's value is itself an XML document and needs a second parse.
  ASSERT_TRUE(list.load_string(RootAttr(answer, "client_resource_description").c_str())) << answer;
  const pugi::xml_node client = list.document_element().child("RESOURCE").child("RESOURCE");
  EXPECT_STREQ(client.attribute("NAME").value(), "CLIENT");
  EXPECT_STREQ(client.attribute("REQUIRED").value(), "1");
  EXPECT_STREQ(client.child("ITEM").last_child().attribute("PATH").value(), "lib\\*.bpl");
}

TEST_F(UpdateTest, CompareFilesAnswersCopiesAndDeletesOfTheRequestedResources) {
  Start();
  // One entry for each outcome: Same.bpl is current and goes unmentioned, old.bpl matches a mask
  // but is not in the folder, lib\A.BPL is a.bpl in other letter case with older content, and the
  // ini file belongs to a resource that was not requested.
  const std::vector<TFileItem> items =
      Compare(ManifestItem("Same.bpl", "same content") + ManifestItem("old.bpl", "gone") +
              ManifestItem("lib\\A.BPL", "older library") + ManifestItem("Olm2Clnt.ini", "[SERVER]"));
  std::map<std::string, std::string> actions;
  for (const TFileItem& item : items) actions[item.Name] = item.Action;
  const std::map<std::string, std::string> expected = {
      {"ClientShell.exe", "copy"}, {"empty.bpl", "copy"}, {"lib\\a.bpl", "copy"}, {"old.bpl", "delete"}};
  EXPECT_EQ(actions, expected);
  for (const TFileItem& item : items) {
    if (item.Action != "copy") continue;
    // The answered name has a backslash where the key in FFiles has a slash.
    EXPECT_EQ(item.Crc, std::to_string(Crc32(FFiles[item.Name == "lib\\a.bpl" ? "lib/a.bpl" : item.Name])));
  }
}

// Without its reference folder (none configured, or one that is not there) the
// comparison fails rather than answer that nothing is published.
TEST_F(UpdateTest, CompareFilesFailsWithoutItsReferenceFolder) {
  // The empty path stands for no configured folder; the second path is never created.
  for (const fs::path& folder : {fs::path(), FReference / "missing"}) {
    SCOPED_TRACE(folder.string());
    Start([&](TServerConfig& config) { config.Update.ReferenceFolder = folder; });
    const std::string answer = Process({"CLIENTUPDATE", {{"action", "compare_files"}},
                                        "<FILE>" + ManifestItem("Same.bpl", "same content") +
                                            "</FILE><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE>"},
                                       FSession);
    EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
    // Same.bpl was in the manifest, so a comparison with an empty folder would have listed it for
    // deletion.
    EXPECT_EQ(answer.find("delete"), std::string::npos) << answer;
  }
}

// A folder of the reference that cannot be read fails the comparison: a list
// without its files would tell the client to delete them.
TEST_F(UpdateTest, CompareFilesFailsAtAFolderThatCannotBeRead) {
  olm::test::WriteFile(FReference / "lib/z.bpl", "after the unreadable folder, in enumeration or not");
  fs::permissions(FReference / "lib", fs::perms::none);
  std::string answer;
  {
    // The server's threads start inside the scope and keep the reduced set.
    const olm::test::TWithoutDacOverride asAnyUser;
    // If the process can still read everything, the permissions set above stop nothing and the
    // test would prove nothing. They are put back before skipping so that the temporary folder can
    // be cleared.
    if (!asAnyUser.PermissionsApply()) {
      fs::permissions(FReference / "lib", fs::perms::owner_all);
      GTEST_SKIP() << "the capability to read every folder could not be dropped";
    }
    Start();
    answer = Process({"CLIENTUPDATE", {{"action", "compare_files"}},
                      "<FILE>" + ManifestItem("lib\\a.bpl", "library a") + ManifestItem("Same.bpl", "same content") +
                          "</FILE><RESOURCE><RESOURCE NAME=\"CLIENT\"/></RESOURCE>"},
                     FSession);
  }
  // Restored before the checks, whatever their outcome, so that the folder can be removed.
  fs::permissions(FReference / "lib", fs::perms::owner_all);
  EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
  // The error has to name the folder that could not be read.
  EXPECT_NE(answer.find("lib"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("delete"), std::string::npos) << answer;
}

TEST_F(UpdateTest, DownloadedPiecesReassembleTheFileWithItsCrcAndTime) {
  Start();
  // With an empty manifest every published file is answered as a copy, so each one gets
  // downloaded.
  for (const TFileItem& item : Compare("")) {
    SCOPED_TRACE(item.Name);
    int pieces = 0;
    const auto [bytes, time] = Download(item.Name, &pieces);
    EXPECT_EQ(std::to_string(Crc32(bytes)), item.Crc);
    EXPECT_EQ(time, kKnownTime);
    if (item.Name == "ClientShell.exe") {
      // 250000 bytes at 100000 a piece make two full pieces and one of 50000.
      EXPECT_EQ(pieces, 3) << "pieces of at most max_size bytes";
    }
    if (item.Name == "empty.bpl") {
      // Even an empty file takes one answer, with no bytes and already finished.
      EXPECT_EQ(pieces, 1);
    }
  }
}

// Compressed pieces are kept for the next client; a file rewritten with the same
// size and time must still be served with its new bytes.
TEST_F(UpdateTest, APieceKeptCompressedGivesWayToTheFilesNewContent) {
  Start();
  EXPECT_EQ(Download("ClientShell.exe").first, FFiles["ClientShell.exe"]);
  const size_t kept = Server().State().Frames.UsedBytes();
  // Random bytes do not shrink, so the kept pieces together take more room than the file itself.
  EXPECT_GT(kept, 250000u) << "the three compressed pieces are kept";
  EXPECT_EQ(Download("ClientShell.exe").first, FFiles["ClientShell.exe"]);
  // An unchanged total means the second download added no pieces of its own.
  EXPECT_EQ(Server().State().Frames.UsedBytes(), kept) << "the second client got the kept pieces";

  std::string changed = FFiles["ClientShell.exe"];
  // Inverts one byte inside the second piece, which spans 100000 to 199999. The size stays the
  // same and the time is set back below, so neither gives the change away.
  changed[150000] = static_cast<char>(~changed[150000]);
  olm::test::WriteFile(FReference / "ClientShell.exe", changed);
  SetKnownTime(FReference / "ClientShell.exe");
  EXPECT_EQ(Download("ClientShell.exe").first, changed);
}

// A request for a huge piece gets at most 8 MiB: a whole large file in one answer
// would take several times its size in the server's memory.
TEST_F(UpdateTest, AHugeMaxSizeIsServedInPiecesOfAtMostEightMiB) {
  // 8388608 bytes plus 1000: a first piece at the limit leaves 1000 bytes, so the answer must not
  // say it is finished.
  const std::string big = RandomBytes((8 << 20) + 1000);
  olm::test::WriteFile(FReference / "big.bpl", big);
  Start();
  pugi::xml_document document;
  const std::string answer = GetFile("big.bpl", 0, 1'000'000'000'000);
  ASSERT_TRUE(document.load_string(answer.c_str())) << answer.substr(0, 300);
  EXPECT_EQ(std::string(document.document_element().attribute("part_size").value()), std::to_string(8 << 20));
  EXPECT_EQ(std::string(document.document_element().attribute("finished").value()), "0");
}

TEST_F(UpdateTest, OptionsShapeNamesPiecesAndTheComparison) {
  Start([](TServerConfig& config) {
    config.Update.LeadingBackslash = true;
    config.Update.CompareTime = true;
    config.Update.PieceSize = 1000;
  });
  // Same.bpl differs in time alone and is listed because times are compared. The other two entries
  // match in everything, and empty.bpl is missing from the manifest.
  const std::vector<TFileItem> items = Compare(
      ManifestItem("Same.bpl", "same content", "2000-01-01T00:00:00.000") +
      ManifestItem("lib\\a.bpl", "library a") + ManifestItem("ClientShell.exe", FFiles["ClientShell.exe"]));
  std::vector<std::string> names;
  for (const TFileItem& item : items) names.push_back(item.Name);
  // The order counts too: letter case is ignored, as by byte value the capital S would come first.
  EXPECT_EQ(names, (std::vector<std::string>{"\\empty.bpl", "\\Same.bpl"}));
  int pieces = 0;
  // The name is accepted with its leading backslash and in other letter case.
  EXPECT_EQ(Download("\\CLIENTSHELL.EXE", &pieces).first, FFiles["ClientShell.exe"]);
  // The configured 1000 bytes win over the 100000 that GetFile asks for: 250000 / 1000 = 250.
  EXPECT_EQ(pieces, 250);
}

// A link to a file of the folder is published under its own name, with the
// content it leads to; a link leading outside is not published at all.
TEST_F(UpdateTest, LinksInsideTheFolderArePublishedUnderTheirOwnNames) {
  fs::create_symlink(FReference / "Same.bpl", FReference / "alias.bpl");
  // A relative target is resolved from the folder that holds the link, unlike the absolute one
  // above.
  fs::create_symlink("Same.bpl", FReference / "near.bpl");
  fs::create_symlink("/etc/hostname", FReference / "outside.bpl");
  Start();
  std::map<std::string, std::string> crcs;
  for (const TFileItem& item : Compare(ManifestItem("Same.bpl", "same content"))) crcs[item.Name] = item.Crc;
  EXPECT_EQ(crcs.count("outside.bpl"), 0u);
  ASSERT_EQ(crcs.count("alias.bpl"), 1u);
  EXPECT_EQ(crcs["alias.bpl"], std::to_string(Crc32(FFiles["Same.bpl"])));
  EXPECT_EQ(Download("alias.bpl").first, FFiles["Same.bpl"]);
  EXPECT_EQ(Download("near.bpl").first, FFiles["Same.bpl"]);
}

// A piece's answer is written as text unless a shape switch matches the call;
// then its document is printed. Both give the same text, whatever the piece.
TEST_F(UpdateTest, PieceAnswersAreTheSameWrittenAsTextOrPrinted) {
  Start();
  struct TCase {
    std::string Name;
    int64_t Offset;
    int64_t MaxSize;
  };
  // Covers a first and a last piece, a tail of one byte (offset 8 of 9), an empty file, an offset
  // exactly at the end of 12 bytes, and a name in other letter case.
  const std::vector<TCase> cases = {{"ClientShell.exe", 0, 100000}, {"ClientShell.exe", 200000, 100000},
                                    {"lib\\a.bpl", 0, 4},            {"lib\\a.bpl", 8, 4},
                                    {"empty.bpl", 0, 100000},        {"Same.bpl", 12, 100000},
                                    {"SAME.BPL", 1, 5}};
  std::vector<std::string> written;
  // All answers are collected before the switch is set, since from then on it matches every
  // get_file call.
  for (const TCase& c : cases) written.push_back(GetFile(c.Name, c.Offset, c.MaxSize));
  // The switch changes "part_size" by nothing: the document path, the same answer.
  Control({{"faults", {{{"kind", "wrong_part_size"}, {"delta", 0}, {"action", "get_file"}}}}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name + " at " + std::to_string(cases[i].Offset));
    EXPECT_EQ(GetFile(cases[i].Name, cases[i].Offset, cases[i].MaxSize), written[i]);
  }
  // Equal answers could both be wrong, so two of them are also checked against fixed text.
  EXPECT_NE(written[0].find("part_size=\"100000\" finished=\"0\""), std::string::npos) << written[0].substr(0, 200);
  EXPECT_NE(written[4].find("<FILE/>"), std::string::npos) << written[4];
}

TEST_F(UpdateTest, GetFileRefusesNamesOutsideTheReferenceFolder) {
  fs::create_symlink("/etc/hostname", FReference / "link.bpl");
  fs::create_symlink("../../../../../../../../etc/hostname", FReference / "climb.bpl");
  Start();
  // Names that climb with "..", one of them by way of lib, an absolute path, links that lead
  // outside, an empty name and a folder all get the same code.
  for (const std::string name : {"..\\ClientShell.exe", "lib\\..\\..\\x", "/etc/passwd", "link.bpl", "climb.bpl", "", "lib"}) {
    SCOPED_TRACE(name);
    const std::string answer = GetFile(name, 0);
    ASSERT_EQ(answer.rfind("error:", 0), 0u) << answer;
    EXPECT_EQ(RootAttr(answer.substr(6), "code"), "105");
  }
  // Same.bpl has 12 bytes: offset 13 is a bad request, while 12 is a valid, finished piece with
  // nothing in it.
  EXPECT_EQ(RootAttr(GetFile("Same.bpl", 13).substr(6), "code"), "100") << "offset past the end";
  EXPECT_EQ(RootAttr(GetFile("Same.bpl", 12), "finished"), "1") << "offset at the end";
}

}  // namespace
}  // namespace olm::appserver::test
