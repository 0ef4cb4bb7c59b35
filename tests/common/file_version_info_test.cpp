/*
 * Checks reading of version resources from PE images, from the test program's own ELF section and
 * from bare blocks, and then the command-line tool that writes them. The block and image writers
 * produce the input, so reader and writer are tested against each other. Some tests call Init on a
 * file; others use InfoOf to place a block directly in the object and damage it there. The tool
 * tests start a separate process and read its output back with the same reader.
 */
#include "common/file_version_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <string>
#include <vector>

#include "tools/mkversion/pe_image_writer.h"
#include "tools/mkversion/version_block_writer.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace olm {
namespace {

using platform::TPeFormat;
using platform::TVersionNumber;
using platform::TVersionDefinition;

// The strings are chosen to be awkward: quotes inside the company name, and blanks and a tab
// around the product name, which GetStrValue is expected to trim. ProductVersion is shorter than
// the file version, so the two forms of GetVerStr can be told apart.
TVersionDefinition SampleDefinition() {
  TVersionDefinition definition;
  definition.FileVersion = TVersionNumber::Parse("3.14.2.7");
  definition.ProductVersion = TVersionNumber::Parse("3.14");
  definition.SetString("CompanyName", "ООО \"Олм\"");
  definition.SetString("ProductName", "  Клиент Олм\t ");
  definition.SetString("ProductVersion", "3.14");
  return definition;
}

// Fills the object without Init, so that a test can pass any bytes. FSize must be set together
// with FInfo to keep the two in step.
TFileVersionInfo InfoOf(const std::string& block) {
  TFileVersionInfo info;
  info.FInfo = block;
  info.FSize = static_cast<std::int32_t>(block.size());
  return info;
}

// The offset of a value inside the block, to damage it on purpose.
std::size_t OffsetOf(const TFileVersionInfo& info, std::string_view subBlock) {
  // The returned view points into FInfo itself, so the difference of the two pointers is the
  // offset. It holds only for the object passed in, not for a copy of it.
  const auto value = info.QueryValue(subBlock);
  EXPECT_TRUE(value.has_value()) << subBlock;
  return value ? static_cast<std::size_t>(value->data() - info.FInfo.data()) : 0;
}

// Stores the low byte first, the order of the block's 16-bit words. The at calls throw on an
// offset past the end instead of writing there.
void Put16(std::string& bytes, std::size_t at, unsigned value) {
  bytes.at(at) = static_cast<char>(value & 0xFF);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}

// The parameter is the PE format, so the same checks run for 32-bit and 64-bit images.
class FileVersionInfoPe : public ::testing::TestWithParam<TPeFormat> {};

TEST_P(FileVersionInfoPe, ReadsVersionsAndStringsOfAnExecutable) {
  test::TTempDir dir;
  const auto file = dir / "ClientShell.exe";
  test::WriteFile(file, platform::BuildPeImageWithVersion(platform::BuildVersionBlock(SampleDefinition()), GetParam(),
                                                          platform::kLanguageRussian));
  TFileVersionInfo info;
  info.Init(file);
  ASSERT_FALSE(info.IsEmpty());
  EXPECT_EQ(info.FSize, static_cast<std::int32_t>(info.FInfo.size()));
  // False gives the two-part version and true gives all four parts.
  EXPECT_EQ(info.GetVerStr(false), "3.14");
  EXPECT_EQ(info.GetVerStr(true), "3.14.2.7");
  EXPECT_EQ(info.GetStrValue("ProductName"), "Клиент Олм");
  EXPECT_EQ(info.GetStrValue("CompanyName"), "ООО \"Олм\"");
  // A string the block does not define reads as empty rather than raising.
  EXPECT_EQ(info.GetStrValue("FileDescription"), "");

  TFixedFileInfo fixed;
  ASSERT_TRUE(info.GetFixedInfo(fixed));
  EXPECT_EQ(fixed.Signature, TFixedFileInfo::kSignature);
  // Each half packs two numbers, the first in the high word: 3 and 14 give 0x0003000E, and 2 and 7
  // give 0x00020007.
  EXPECT_EQ(fixed.FileVersionMS, 0x0003000Eu);
  EXPECT_EQ(fixed.FileVersionLS, 0x00020007u);
  EXPECT_EQ(fixed.ProductVersionMS, 0x0003000Eu);
  // The definition gives only 3.14 here, so the last two parts are zero.
  EXPECT_EQ(fixed.ProductVersionLS, 0u);
  EXPECT_EQ(fixed.FileType, 1u);  // application

  EXPECT_EQ(TFileVersionInfo::GetFileVerStr(file, true), "3.14.2.7");
}

INSTANTIATE_TEST_SUITE_P(Formats, FileVersionInfoPe, ::testing::Values(TPeFormat::Pe32, TPeFormat::Pe32Plus),
                         [](const auto& param) { return param.param == TPeFormat::Pe32 ? "Pe32" : "Pe32Plus"; });

// The test program carries the version 3.14.2.7 in its ELF section (see the
// folder's CMakeLists.txt).
TEST(FileVersionInfoOwnProgram, ReadsTheEmbeddedSection) {
  EXPECT_EQ(TFileVersionInfo::GetExeVerStr(false), "3.14");
  EXPECT_EQ(TFileVersionInfo::GetExeVerStr(true), "3.14.2.7");
  TFileVersionInfo info;
  // An empty path stands for the running program.
  info.Init({});
  EXPECT_EQ(info.GetStrValue("ProductName"), "Olm тесты");
  EXPECT_EQ(info.GetStrValue("FileDescription"), "common_tests");
  EXPECT_EQ(info.GetStrValue("OriginalFilename"), "common_tests");
  EXPECT_EQ(info.GetStrValue("FileVersion"), "3.14.2.7");
}

TEST(FileVersionInfoOwnProgram, SectionSurvivesStripping) {
  test::TTempDir dir;
  const auto copy = dir / "stripped";
  std::filesystem::copy_file("/proc/self/exe", copy);
  const std::string program = "strip";
  std::vector<std::string> args = {program, "--strip-all", copy.string()};
  std::vector<char*> argv;
  // argv holds pointers into the strings of args, so args must stay alive and unchanged until the
  // process has been started.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) GTEST_SKIP() << "no strip";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Status 127 is how a child reports that the program could not be executed, which posix_spawnp
  // does not always return as an error itself. It means that strip is missing, so the test is
  // skipped and not failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) GTEST_SKIP() << "no strip";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TFileVersionInfo::GetFileVerStr(copy, true), "3.14.2.7");
}

TEST(FileVersionInfoStrings, FollowsTheFirstTranslation) {
  TVersionDefinition english = SampleDefinition();
  english.Language = platform::kLanguageEnglishUs;
  english.CodePage = platform::kCodePageUnicode;
  english.SetString("ProductName", "Olm client");
  EXPECT_EQ(InfoOf(platform::BuildVersionBlock(english)).GetStrValue("ProductName"), "Olm client");

  // A translation that names a table the block lacks gives nothing.
  TFileVersionInfo info = InfoOf(platform::BuildVersionBlock(SampleDefinition()));
  ASSERT_EQ(info.GetStrValue("ProductName"), "Клиент Олм");
  // The translation value is a language word followed by a code page word, so offset 2 changes the
  // code page alone. The string table in the block keeps its old name 041904E3 and is no longer
  // found.
  Put16(info.FInfo, OffsetOf(info, "\\VarFileInfo\\Translation") + 2, platform::kCodePageUnicode);
  EXPECT_EQ(info.GetStrValue("ProductName"), "");
}

TEST(FileVersionInfoStrings, KeysCompareWithoutCase) {
  const TFileVersionInfo info = InfoOf(platform::BuildVersionBlock(SampleDefinition()));
  EXPECT_EQ(info.GetStrValue("productname"), "Клиент Олм");
  EXPECT_TRUE(info.QueryValue("\\stringfileinfo\\041904e3\\PRODUCTVERSION").has_value());
  // Names must match in full: neither a shortened nor a lengthened ProductName finds the entry.
  EXPECT_FALSE(info.QueryValue("\\StringFileInfo\\041904E3\\Product").has_value());
  EXPECT_FALSE(info.QueryValue("\\StringFileInfo\\041904E3\\ProductNameX").has_value());
}

// Some resource compilers count a text value in bytes rather than characters;
// the value is still read to its terminating zero and its siblings still found.
TEST(FileVersionInfoStrings, ToleratesTextLengthsCountedInBytes) {
  TFileVersionInfo info = InfoOf(platform::BuildVersionBlock(SampleDefinition()));
  const std::size_t value = OffsetOf(info, "\\StringFileInfo\\041904E3\\CompanyName");
  // The header is three 16-bit words, 6 bytes. The name takes 11 characters and a zero at 2 bytes
  // each, 24 bytes. That makes 30, padded to 32 for four-byte alignment.
  const std::size_t node = value - 32;  // header and "CompanyName" with its zero, padded
  // The word at node + 2 is the value length. The casts to unsigned char keep bytes above 0x7F
  // from being sign-extended.
  const auto units = static_cast<unsigned>(static_cast<unsigned char>(info.FInfo[node + 2]) |
                                           (static_cast<unsigned char>(info.FInfo[node + 3]) << 8));
  Put16(info.FInfo, node + 2, 2 * units);
  EXPECT_EQ(info.GetStrValue("CompanyName"), "ООО \"Олм\"");
  EXPECT_EQ(info.GetStrValue("ProductName"), "Клиент Олм");
}

TEST(FileVersionInfoEmpty, MissingFilesAndFilesWithoutResources) {
  test::TTempDir dir;
  // An image built from an empty block is a valid executable without version data, unlike the text
  // file, which is no executable at all.
  test::WriteFile(dir / "plain.exe", platform::BuildPeImage({}, TPeFormat::Pe32));
  test::WriteFile(dir / "text.txt", "not an executable");
  for (const auto& file : {dir / "missing.exe", dir / "plain.exe", dir / "text.txt"}) {
    TFileVersionInfo info;
    info.Init(file);
    EXPECT_TRUE(info.IsEmpty()) << file;
    EXPECT_EQ(info.FSize, 0) << file;
    TFixedFileInfo fixed;
    EXPECT_FALSE(info.GetFixedInfo(fixed)) << file;
    EXPECT_EQ(info.GetVerStr(true), "") << file;
    EXPECT_EQ(info.GetStrValue("ProductName"), "") << file;
  }
}

TEST(FileVersionInfoEmpty, FixedBlockWithoutSignatureIsAbsent) {
  TFileVersionInfo info = InfoOf(platform::BuildVersionBlock(SampleDefinition()));
  // Flipping one bit of the first signature byte is enough for the fixed part to count as absent,
  // and the version strings with it.
  info.FInfo[OffsetOf(info, "\\")] ^= 1;
  TFixedFileInfo fixed;
  EXPECT_FALSE(info.GetFixedInfo(fixed));
  EXPECT_EQ(info.GetVerStr(false), "");
  EXPECT_EQ(info.GetStrValue("ProductName"), "Клиент Олм");  // the strings do not depend on it
}

// The results are dropped on purpose; the caller only wants every lookup path to run over the
// bytes.
void ReadEverything(const TFileVersionInfo& info) {
  TFixedFileInfo fixed;
  info.GetFixedInfo(fixed);
  info.GetVerStr(true);
  info.GetStrValue("ProductName");
  info.GetStrValue("ProductVersion");
}

// A block cut anywhere holds less than its length promises: nothing is read.
TEST(FileVersionInfoHostile, TruncatedBlocksGiveNothing) {
  const std::string block = platform::BuildVersionBlock(SampleDefinition());
  // Stops one short of the full size, since the complete block would be read normally. Length 0
  // covers the empty block.
  for (std::size_t length = 0; length < block.size(); ++length) {
    const TFileVersionInfo info = InfoOf(block.substr(0, length));
    ASSERT_EQ(info.GetVerStr(true), "") << length;
    ASSERT_EQ(info.GetStrValue("ProductName"), "") << length;
  }
}

// Random damage must never read outside the block (the sanitizer build checks).
TEST(FileVersionInfoHostile, RandomDamageNeverCrashes) {
  const std::string block = platform::BuildVersionBlock(SampleDefinition());
  // The constant seed makes a failing round repeatable.
  std::mt19937 random(42);
  for (int round = 0; round < 20000; ++round) {
    // Each round starts from an intact block, so damage does not add up. One to four bytes are
    // overwritten, and a position may be hit twice.
    std::string damaged = block;
    const int damages = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < damages; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
    ReadEverything(InfoOf(damaged));
  }
}

TEST(FileVersionInfoToStr, FormatsBothHalves) {
  EXPECT_EQ(TFileVersionInfo::ToStr(0x0003000E), "3.14");
  EXPECT_EQ(TFileVersionInfo::ToStr(0), "0.0");
  // Both halves are unsigned: 0xFFFF reads as 65535 and not as -1.
  EXPECT_EQ(TFileVersionInfo::ToStr(0xFFFFFFFF), "65535.65535");
}

// ---- olm-mkversion, the tool ---------------------------------------------------------

// The tool lies at <build>/tools/mkversion beside <build>/tests/common.
std::filesystem::path ToolPath() {
  // From <build>/tests/common/<program>, the three parent steps remove the program name, common
  // and tests.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "tools" /
         "mkversion" / "olm-mkversion";
}

// Runs the tool and returns its exit status, or -1 if it could not be started or did not exit
// normally. An exit status is never negative, so the two cannot be confused.
int RunTool(std::vector<std::string> args) {
  // The program path has to be in place before the pointers are collected, because inserting moves
  // the strings.
  args.insert(args.begin(), ToolPath().string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // keep the usage text out of the log
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // Released before the result is checked, so that both paths free it.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(MkVersionTool, WritesExecutablesOfAnyVersion) {
  if (!std::filesystem::exists(ToolPath())) GTEST_SKIP() << "olm-mkversion not built at " << ToolPath();
  test::TTempDir dir;
  const auto exe = dir / "ClientShell.exe";
  const auto block = dir / "version.bin";
  ASSERT_EQ(RunTool({"--file-version", "5.3", "--product-name", "Клиент", "--string", "Comments=для тестов",
                     "--translation", "040904B0", "--pe32plus", "--pe", exe.string(), "--out", block.string()}),
            0);
  TFileVersionInfo info;
  info.Init(exe);
  // Missing version parts are filled with zeros, so 5.3 becomes 5.3.0.0.
  EXPECT_EQ(info.GetVerStr(true), "5.3.0.0");
  EXPECT_EQ(info.GetStrValue("ProductName"), "Клиент");
  EXPECT_EQ(info.GetStrValue("Comments"), "для тестов");
  // No product version was passed; the string takes the file version.
  EXPECT_EQ(info.GetStrValue("ProductVersion"), "5.3.0.0");
  // The block inside the image and the one written by --out must be the same bytes.
  EXPECT_EQ(info.FInfo, test::ReadFile(block));
}

TEST(MkVersionTool, RejectsBadArguments) {
  if (!std::filesystem::exists(ToolPath())) GTEST_SKIP() << "olm-mkversion not built at " << ToolPath();
  test::TTempDir dir;
  const std::string out = (dir / "v.bin").string();
  // In order: five version parts, a part above 65535, an empty part, a translation of four digits
  // instead of eight, a string without a name, an unknown option, no output named, and an option
  // without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--file-version", "1.2.3.4.5", "--out", out},
      {"--file-version", "1.70000", "--out", out},
      {"--file-version", "1..2", "--out", out},
      {"--translation", "0419", "--out", out},
      {"--string", "=value", "--out", out},
      {"--unknown", "x", "--out", out},
      {"--file-version", "1.0"},  // nothing to write
      {"--out"},
  };
  for (const auto& args : cases) EXPECT_EQ(RunTool(args), 2) << args.front();
  // Arguments must be checked before anything is written, so even the cases that name an output
  // leave no file.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace olm
