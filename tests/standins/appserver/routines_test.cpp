// The server's own routines that the HTTP tests reach only partly: the strict
// reader of framed request bodies, mask matching, the fetch list texts, and the
// configuration readers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "common/crc32.h"

#include "platform/file_system.h"
#include "standins/appserver/cli_options.h"
#include "standins/appserver/crc_cache.h"
#include "standins/appserver/dataset.h"
#include "standins/appserver/gzip_frame.h"
#include "standins/appserver/reference_folder.h"
#include "standins/appserver/server_config.h"
#include "tests/standins/appserver/gzip_writer.h"
#include "tests/support/temp_dir.h"

namespace olm::appserver::test {
namespace {

const std::string kPayload = "<TEST action=\"echo\">" + std::string(3000, 'z') + "</TEST>";

TEST(FrameReaderTest, AcceptsMembersWithEveryOptionalHeaderField) {
  // The flags are bits: 2 header CRC, 4 extra, 8 name, 16 comment. 30 is their sum, so the last
  // member carries all four fields at once, and 0 carries none.
  for (const unsigned char flags : {0, 2, 4, 8, 16, 30}) {
    SCOPED_TRACE(static_cast<int>(flags));
    EXPECT_EQ(DecompressFrame("gzipv2" + HandMadeGzip(kPayload, flags)), kPayload);
  }
  EXPECT_EQ(DecompressFrame("gzipv2" + ZlibGzip(kPayload + "\r\n \t")), kPayload) << "trailing blanks trimmed";
  EXPECT_EQ(DecompressFrame("plain \n"), "plain \n") << "no magic: unchanged";
  EXPECT_EQ(DecompressFrame(CompressFrame(kPayload)), kPayload);
}

// Leaves the stack below the caller full of set bits, as a deep call before it
// may: whatever a routine called next forgets to set reads as garbage, not zero.
[[gnu::noinline]] void DirtyTheStack() {
  // volatile keeps the compiler from dropping writes that nobody reads, and noinline gives the
  // array a frame of its own, which is released on return and then reused by the next call.
  volatile unsigned char junk[256 << 10];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<unsigned char>(0xA5 ^ i);
}

// Many answers of different sizes and kinds compressed one after the other on one
// thread, as a connection thread does, each read back: the compressor's state
// must not depend on what the stack or the call before left behind.
TEST(FrameWriterTest, AnswersInARowOnOneThreadReadBackExactly) {
  // The seed is fixed and the standard defines this generator's sequence, so a failing round fails
  // again with the same bytes.
  std::mt19937 random(20261218);
  const auto payload = [&](std::size_t size, int kind) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) {
      switch (kind) {
        case 0: text[i] = static_cast<char>(random()); break;  // incompressible
        // 64 different letters carry six bits each, so random text of this kind can shrink to
        // about three quarters of its size but has few repeats to offer.
        case 1: text[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[random() % 64]; break;
        case 2: text[i] = static_cast<char>('a' + i / 1000 % 26); break;  // long runs
        default: text[i] = "<FILE>QUJD</FILE>"[i % 17]; break;           // short repeats
      }
    }
    if (size > 0) text.back() = '>';  // the reader trims trailing blanks and controls
    return text;
  };
  // The sizes run from nothing to 3 MiB, with 262144 and 262145 lying on either side of 256 KiB.
  // Size 0 must still give a frame that starts with the magic and reads back as an empty text.
  const std::size_t sizes[] = {0, 1, 2, 31, 300, 4096, 65535, 100000, 133400, 262144, 262145, 3 << 20};
  std::size_t round = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::size_t size : sizes) {
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", kind " << kind << ", pass " << pass);
        const std::string text = payload(size, kind);
        // Clean and dirtied calls alternate, so a compressor run follows both an ordinary call and
        // one that left garbage on the stack.
        if (++round % 2 == 0) DirtyTheStack();
        const std::string frame = CompressFrame(text);
        ASSERT_TRUE(frame.starts_with("gzipv2"));
        ASSERT_EQ(DecompressFrame(frame), text);
      }
    }
  }
}

TEST(FrameReaderTest, RejectsBrokenMembers) {
  // With flags 0 the header is exactly 10 bytes, the deflate data starts at offset 10, and the
  // last 8 bytes are the trailer: CRC first, then length. The offsets in the cases below rest on
  // this layout.
  const std::string good = HandMadeGzip(kPayload, 0);
  auto with = [&](size_t at, char value) {
    std::string member = good;
    member[at] = value;
    return member;
  };
  struct TCase {
    const char* Name;
    std::string Member;
  };
  // Flipping a bit with ^ 1 changes the byte whatever its value, which a fixed replacement would
  // not guarantee. The literals hold zero bytes and so need their length: 10 header bytes plus 4
  // give 14. In the last one the first data byte, 07, has its low three bits set, which means a
  // final block of type 3, a type that deflate reserves.
  const std::vector<TCase> cases = {
      {"bad magic", with(1, '\x8c')},
      {"bad method", with(2, 7)},
      {"reserved flag", with(3, 32)},
      {"header only", good.substr(0, 10)},
      {"short header", good.substr(0, 6)},
      {"no trailer", good.substr(0, good.size() - 8)},
      {"half trailer", good.substr(0, good.size() - 4)},
      {"bad CRC", with(good.size() - 8, static_cast<char>(good[good.size() - 8] ^ 1))},
      {"bad length", with(good.size() - 4, static_cast<char>(good[good.size() - 4] ^ 1))},
      {"unterminated name", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03name", 14)},
      {"bad deflate data", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\x07\x07\x07", 14)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The reader has to throw for a member that is cut short as well as for one that is altered;
    // returning the part it could unpack would fail here.
    EXPECT_THROW(DecompressFrame("gzipv2" + c.Member), EBadFrame);
  }
}

TEST(MaskTest, MatchesLevelByLevelWithoutRegardToCase) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  // A star stops at a level separator, so "*.bpl" does not reach into lib, while "/" and "\" in a
  // mask mean the same. "*.*" also takes a name without a dot, as on Windows. Brackets take ranges
  // and, with "!", exclusions: "b1.dat" passes [a-c][!0], "b0.dat" does not. An empty mask matches
  // nothing.
  for (const TCase& c : {TCase{"ClientShell.exe", "CLIENTSHELL.EXE", true}, TCase{"a.bpl", "*.BPL", true},
                         TCase{"a.bplx", "*.bpl", false}, TCase{"lib\\a.bpl", "*.bpl", false},
                         TCase{"lib\\a.bpl", "lib\\*.*", true}, TCase{"lib\\a.bpl", "LIB/?.bpl", true},
                         TCase{"noext", "*.*", true}, TCase{"Отчёт.RPT", "отчёт.rpt", true},
                         TCase{"b1.dat", "[a-c][!0].dat", true}, TCase{"b0.dat", "[a-c][!0].dat", false},
                         TCase{"d1.dat", "[a-c]1.dat", false}, TCase{"a", "", false}}) {
    SCOPED_TRACE(std::string(c.Name) + " ~ " + c.Mask);
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches);
  }
}

// The listing matches a folder's levels once for all its files; it must select
// exactly what the whole-name matcher selects, names with a "\\" included.
TEST(MaskTest, ListingSelectsWhatTheWholeNameMatcherSelects) {
  olm::test::TTempDir dir;
  const std::vector<std::string> files = {"a.bpl", "B.BPL", "notes.txt", "Lib/x.bpl", "LIB2/y.bpl",
                                          "lib/Deep/z.bpl", "Отчёты/Итог.RPT", "a\\b.bpl", "Lib/c\\d.bpl"};
  for (const std::string& file : files) olm::test::WriteFile(dir / file, file);
  // "a\*.bpl" and "lib\c\?.bpl" are aimed at the two files whose own names contain a backslash. On
  // disk these are single names, yet to a mask they look like one more folder level.
  const std::vector<std::string> masks = {"*.bpl", "LIB\\*.BPL", "lib\\deep\\*.*", "отчёты\\*.rpt",
                                          "a\\*.bpl", "lib\\c\\?.bpl"};
  std::vector<std::string> expected;
  for (std::string file : files) {
    // Published names separate levels with a backslash, so the paths are rewritten before
    // matching: "Lib/c\d.bpl" becomes "Lib\c\d.bpl" and fits "lib\c\?.bpl".
    std::replace(file.begin(), file.end(), '/', '\\');
    if (std::any_of(masks.begin(), masks.end(), [&](const std::string& mask) { return MatchesMask(file, mask); }))
      expected.push_back(file);
  }
  std::vector<std::string> listed;
  for (const TPublishedFile& file : TReferenceFolder(dir.Path(), {}).List(masks)) listed.push_back(file.Name);
  // Both lists are sorted because this test compares what is selected, not the order in which the
  // folder is walked.
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  // The fixed count guards against both matchers being wrong in the same way, for instance by
  // selecting nothing, which the comparison above would accept.
  EXPECT_EQ(listed.size(), 7u);  // no mask selects notes.txt or LIB2\\y.bpl
}

// The one-walk open takes only names written as the files lie, and never leaves
// the folder; everything else is left to the resolution by letter case.
TEST(ReferenceFolderTest, OpenExactOpensOnlyWhatLiesInsideAsWritten) {
  olm::test::TTempDir dir;
  namespace fs = std::filesystem;
  const fs::path root = dir / "ref";
  olm::test::WriteFile(root / "Same.bpl", "same");
  olm::test::WriteFile(root / "lib/a.bpl", "library a");
  // This file lies beside the root, not in it, and is the target of both the ".." name and the
  // link out.bpl.
  olm::test::WriteFile(dir / "secret.bpl", "outside");
  fs::create_symlink("Same.bpl", root / "relative.bpl");
  fs::create_symlink("../secret.bpl", root / "out.bpl");
  // The target lies inside the folder, yet the link is expected to be refused because it is
  // written as an absolute path. The relative link to the same file is followed.
  fs::create_symlink(root / "Same.bpl", root / "absolute.bpl");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever. The
  // case therefore also shows that the open comes back without a file.
  ASSERT_EQ(::mkfifo((root / "pipe.bpl").c_str(), 0600), 0);
  const TReferenceFolder folder(root, {});
  // Tried first on a plain file written exactly as it lies, so a refusal here points to the system
  // and not to one of the cases below.
  if (!folder.OpenExact("Same.bpl")) GTEST_SKIP() << "the kernel has no call for the one-walk open";
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: not opened
  };
  // Either separator is accepted, and so is one at the front. A ".." is refused even where it
  // would stay inside, as in "lib\..\Same.bpl". A folder, a missing file and an empty name give no
  // file either.
  for (const TCase& c : {TCase{"Same.bpl", "same"}, TCase{"lib\\a.bpl", "library a"}, TCase{"\\lib/a.bpl", "library a"},
                         TCase{"relative.bpl", "same"}, TCase{"SAME.BPL", nullptr}, TCase{"lib", nullptr},
                         TCase{"..\\secret.bpl", nullptr}, TCase{"lib\\..\\Same.bpl", nullptr},
                         TCase{"out.bpl", nullptr}, TCase{"absolute.bpl", nullptr}, TCase{"pipe.bpl", nullptr},
                         TCase{"", nullptr}, TCase{"missing.bpl", nullptr}}) {
    SCOPED_TRACE(c.Name);
    const std::optional<TOpenedFile> file = folder.OpenExact(c.Name);
    ASSERT_EQ(file.has_value(), c.Content != nullptr);
    if (!file) continue;
    std::string bytes;
    // Asking for 100 bytes of a shorter file is not an error: the read stops at the end and leaves
    // the whole content in bytes.
    ASSERT_FALSE(platform::ReadRangeOf(file->Fd, 0, 100, bytes));
    EXPECT_EQ(bytes, c.Content);
  }
}

TEST(FetchTextTest, VarArraysAndLinesEscapeTheirSeparators) {
  EXPECT_TRUE(DecodeVarArray("emptyArray").empty());
  // A backslash makes the next character plain: "a\;b" stays one element, "c\\" ends in a single
  // backslash, and a backslash before a line feed keeps the line feed. Encoding does the reverse
  // and also folds CR LF into one escaped line feed, with an unescaped one ending the line.
  EXPECT_EQ(DecodeVarArray("a\\;b;c\\\\;\\\nd"), (std::vector<std::string>{"a;b", "c\\", "\nd"}));
  EXPECT_EQ(EncodeFetchLine({"a;b", "c\\", "x\r\ny"}), "a\\;b;c\\\\;x\\\ny\n");
}

TEST(ConfigTest, ReadsEveryGroupAndNamesUnknownMembers) {
  const TServerConfig config = ParseServerConfig(nlohmann::json::parse(R"({
    "port": 5000, "check_trust_code": false, "compress_threshold": 10, "answer_cache_mb": 0,
    "sessions": {"users": {"ivanov": "x"}, "existing": ["ivanov"], "can_overwrite": false},
    "update": {"reference_folder": "/ref", "attributes": {"client_update_type_default": 2},
               "resources": [{"name": "CLIENT", "masks": ["*.*"]}]},
    "jobs": {"background": ["*"], "polls": 1},
    "faults": [{"kind": "drop", "request": 3}]})"));
  EXPECT_EQ(config.Port, 5000);
  EXPECT_FALSE(config.CheckTrustCode);
  EXPECT_EQ(config.CompressThreshold, 10u);
  EXPECT_EQ(config.AnswerCacheMB, 0u);
  // The file names ivanov alone; the second user is the default one, so the configured users are
  // added to the defaults and do not replace them.
  EXPECT_EQ(config.Sessions.Users.size(), 2u) << "nobody stays";
  EXPECT_FALSE(config.Sessions.CanOverwrite);
  // The attribute is a number in the file but is kept as text.
  EXPECT_EQ(config.Update.Attributes.at("client_update_type_default"), "2");
  EXPECT_EQ(config.Update.Resources[0].Masks[0], "*.*");
  EXPECT_EQ(config.Jobs.Polls, 1);
  ASSERT_EQ(config.Faults.size(), 1u);
  EXPECT_EQ(config.Faults[0].Match.Request, 3);

  // The list mixes misspelt members at two depths, a text where a number belongs, negative
  // amounts, and an object where a list belongs. In the last one a valid member stands beside the
  // unknown one and must not hide it.
  for (const char* bad : {R"({"prot": 1})", R"({"sessions": {"user": {}}})", R"({"port": "x"})",
                          R"({"jobs": {"polls": -1}})", R"({"answer_cache_mb": -1})", R"({"faults": {}})", R"({"sessions": {"anonymous": false, "x": 1}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseServerConfig(nlohmann::json::parse(bad)), EConvertError);
  }
  // This is how the default user is taken away; leaving it out of "users" does not do it.
  EXPECT_FALSE(ParseServerConfig(nlohmann::json::parse(R"({"sessions": {"anonymous": false}})"))
                   .Sessions.Users.contains("nobody"));
}

TEST(CommandLineTest, FlagsAdjustTheConfigurationFile) {
  olm::test::TTempDir dir;
  olm::test::WriteFile(dir / "config.json", R"({"port": 1, "jobs": {"polls": 9}})");
  // "--port=0" stands before "--config" and still beats the file's port 1, so the order of the
  // arguments does not decide. The value of "--user" is split at its first "=": "ivanov=a=b" gives
  // the password "a=b". Both "--name=value" and "--name value" are accepted.
  const TCliOptions options = ParseCommandLine(
      {"--port=0", "--config", (dir / "config.json").string(), "--user", "ivanov=a=b", "--no-overwrite",
       "--fault", R"({"kind": "olm"})", "--background", "TEST/blob"});
  EXPECT_EQ(options.Config.Port, 0) << "flags win over the file";
  // The file's 9 survives because no flag touches it.
  EXPECT_EQ(options.Config.Jobs.Polls, 9);
  EXPECT_EQ(options.Config.Sessions.Users.at("ivanov"), "a=b");
  EXPECT_FALSE(options.Config.Sessions.CanOverwrite);
  EXPECT_EQ(options.Config.Faults.size(), 1u);
  EXPECT_EQ(options.Config.Jobs.Background, std::vector<std::string>{"TEST/blob"});
  EXPECT_TRUE(ParseCommandLine({"--help"}).Help);
  // These are an unknown flag, a missing value, a value that is no number, a user without "=", and
  // broken JSON. All of them must end in the same exception type.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--port"}, {"--port", "x"}, {"--user", "novalue"}, {"--fault", "{"}}) {
    SCOPED_TRACE(bad[0]);
    EXPECT_THROW(ParseCommandLine(bad), EConvertError);
  }
}

// A published file replaced by another of the same size is read again.
TEST(CrcCacheTest, KeptWhileTheFileIsUnchanged) {
  olm::test::TTempDir dir;
  const std::filesystem::path file = dir / "a.bpl";
  olm::test::WriteFile(file, "version 1");
  TCrcCache cache;
  const uint32_t first = cache.Of(file);
  EXPECT_EQ(first, olm::Crc32("version 1"));
  EXPECT_EQ(cache.Of(file), first);
  // Both texts are nine bytes long, so a cache that compared sizes alone would return the old CRC.
  // The rename puts a different file under the same path instead of rewriting the first.
  olm::test::WriteFile(dir / "b.bpl", "version 2");
  std::filesystem::rename(dir / "b.bpl", file);  // same size, another file
  EXPECT_EQ(cache.Of(file), olm::Crc32("version 2"));
}

}  // namespace
}  // namespace olm::appserver::test
