/*
 * Checks the INI reader and writer from raw bytes to edited text. DecodeIniText turns file bytes
 * into UTF-8, LoadFromText splits them into ordered sections and keys, and the Read and Write
 * calls work on that in memory. Text renders the result in one normal form. Names ignore case
 * throughout, and lines before the first header belong to a section with an empty name.
 */
#include "common/ini_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/code_page.h"
#include "platform/exception.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_dac_override.h"

namespace olm {
namespace {

using olm::test::TTempDir;
using olm::test::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TReadCase {
  const char* Label;
  const char* Text;
  const char* Section;
  const char* Key;
  // An empty string differs from nullptr here: the key exists but has no value.
  const char* Expected;  // nullptr: the key is absent
};

TEST(IniFileRead, Table) {
  const TReadCase cases[] = {
      {"plain", "[SERVER]\nServerMode=HTTP\n", "SERVER", "ServerMode", "HTTP"},
      {"section and key ignore case", "[Server]\nservermode=HTTP\n", "SERVER", "SERVERMODE", "HTTP"},
      {"Cyrillic names ignore case", "[Сервер]\nРежим=1\n", "СЕРВЕР", "режим", "1"},
      {"blanks around = and the line", "  [ HTTP ]  \n\t URL =  http://h:8080/a b \t\n", "HTTP",
       "URL", "http://h:8080/a b"},
      {"value keeps later =", "[A]\nK=x=y\n", "A", "K", "x=y"},
      {"quotes are part of the value", "[A]\nK=\"q\"\n", "A", "K", "\"q\""},
      {"empty value is a value", "[A]\nK=\n", "A", "K", ""},
      {"comment line", "[A]\n;K=1\n", "A", "K", nullptr},
      {"indented comment", "[A]\n   ; K=1\nK=2\n", "A", "K", "2"},
      {"semicolon inside a value stays", "[A]\nLibPath=a.ocx;b.ocx\n", "A", "LibPath", "a.ocx;b.ocx"},
      {"duplicate key: the first counts", "[A]\nK=1\nK=2\n", "A", "K", "1"},
      {"duplicate section merges", "[A]\nX=1\n[B]\nY=2\n[a]\nZ=3\nX=4\n", "A", "Z", "3"},
      {"duplicate section keeps the first key", "[A]\nX=1\n[a]\nX=4\n", "A", "X", "1"},
      {"line without = is ignored", "[A]\nJustText\nK=1\n", "A", "JustText", nullptr},
      {"empty key is ignored", "[A]\n=v\n", "A", "", nullptr},
      {"CR LF line breaks", "[A]\r\nK=1\r\nL=2\r\n", "A", "L", "2"},
      {"bare CR line breaks", "[A]\rK=1\rL=2", "A", "L", "2"},
      {"key of another section", "[A]\nK=1\n[B]\n", "B", "K", nullptr},
      {"lines before any section", "K=1\n[A]\nK=2\n", "", "K", "1"},
      {"file without sections", "ServerMode=HTTP\nURL=http://h/\n", "", "URL", "http://h/"},
      {"unterminated header is a key line", "[A\nK=1\n", "", "K", "1"},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TIniFile ini;
    ini.LoadFromText(c.Text);
    EXPECT_EQ(ini.ValueExists(c.Section, c.Key), c.Expected != nullptr);
    // The default stands out from real values, so an empty value and an absent key give different
    // results.
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<none>"), c.Expected ? c.Expected : "<none>");
  }
}

TEST(IniFileRead, SectionsAndKeysKeepTheirOrder) {
  TIniFile ini;
  ini.LoadFromText(
      "Loose=1\n"
      "[COMMON]\nLibPath=a.ocx\n"
      "[SERVER]\nServerMode=HTTP\nInteractive=TRUE\nServerMode=CORBA\n"
      "[Empty]\n"
      "[common]\nExtra=2\n");
  // The unnamed section is left out of the list, although SectionExists and ReadSectionValues
  // accept the empty name. The second [common] is merged under the first spelling.
  EXPECT_THAT(ini.ReadSections(), ElementsAre("COMMON", "SERVER", "Empty"));
  // Repeated keys are all listed, even though reading a value uses the first.
  EXPECT_THAT(ini.ReadSection("server"), ElementsAre("ServerMode", "Interactive", "ServerMode"));
  EXPECT_THAT(ini.ReadSectionValues("SERVER"),
              ElementsAre("ServerMode=HTTP", "Interactive=TRUE", "ServerMode=CORBA"));
  EXPECT_THAT(ini.ReadSection("COMMON"), ElementsAre("LibPath", "Extra"));
  EXPECT_TRUE(ini.SectionExists("empty"));
  EXPECT_THAT(ini.ReadSection("Empty"), IsEmpty());
  EXPECT_FALSE(ini.SectionExists("HTTP"));
  EXPECT_THAT(ini.ReadSection("HTTP"), IsEmpty());
  EXPECT_TRUE(ini.SectionExists(""));
  EXPECT_THAT(ini.ReadSectionValues(""), ElementsAre("Loose=1"));
}

TEST(IniFileRead, AFileWithoutSectionsListsNoneAndReadsAsNameValueLines) {
  TIniFile ini;
  ini.LoadFromText("; connection\nServerMode = HTTP\nURL=http://h/\n");
  EXPECT_THAT(ini.ReadSections(), IsEmpty());
  // Lines are rebuilt as name, equals sign and value, so the blanks around the sign are gone and
  // the comment is not listed.
  EXPECT_THAT(ini.ReadSectionValues(""), ElementsAre("ServerMode=HTTP", "URL=http://h/"));

  TIniFile commentsOnly;
  commentsOnly.LoadFromText(";nothing\n\n[A]\n");
  // Comments and blank lines before the first header do not create the unnamed section.
  EXPECT_FALSE(commentsOnly.SectionExists(""));
}

TEST(IniFileWrite, ChangesInMemoryAndText) {
  TIniFile ini;
  ini.LoadFromText("Loose=1\n[SERVER]\nServerMode=CORBA\nServerMode=X\nInteractive=TRUE\n[HTTP]\nURL=u\n");

  // Only the first ServerMode changes; the second keeps X until DeleteKey removes both.
  ini.WriteString("server", "SERVERMODE", "HTTP");  // the first occurrence, spelling kept
  ini.WriteString("SERVER", "ClientCompression", "FALSE");
  ini.WriteString("CORBA", "Server", "host");  // a new section goes last
  EXPECT_EQ(ini.ReadString("SERVER", "ServerMode", ""), "HTTP");
  EXPECT_THAT(ini.ReadSections(), ElementsAre("SERVER", "HTTP", "CORBA"));

  ini.DeleteKey("server", "servermode");  // every occurrence goes
  EXPECT_FALSE(ini.ValueExists("SERVER", "ServerMode"));
  // Deleting from a section that does not exist is no error and must not create the section.
  ini.DeleteKey("Nope", "X");
  ini.EraseSection("http");
  EXPECT_FALSE(ini.SectionExists("HTTP"));
  ini.EraseSection("Nope");

  // Each section is followed by an empty line and every line ends in CR LF, whatever the source
  // used.
  EXPECT_EQ(ini.Text(),
            "Loose=1\r\n\r\n"
            "[SERVER]\r\nInteractive=TRUE\r\nClientCompression=FALSE\r\n\r\n"
            "[CORBA]\r\nServer=host\r\n\r\n");

  TIniFile reread;
  reread.LoadFromText(ini.Text());
  // Text that has been written once must come back unchanged, or each load and save would alter
  // the file.
  EXPECT_EQ(reread.Text(), ini.Text());

  TIniFile fresh;
  fresh.WriteString("B", "K", "1");
  fresh.WriteString("", "Top", "2");  // the unnamed section always comes first
  EXPECT_EQ(fresh.Text(), "Top=2\r\n\r\n[B]\r\nK=1\r\n\r\n");
}

TEST(IniFileLoad, EncodingsOfFiles) {
  TTempDir dir;
  const std::string text = "[SERVER]\nИмя=Значение\n";
  const struct {
    const char* Label;
    std::string Bytes;
  } cases[] = {
      {"UTF-8", text},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + text},
      {"Windows-1251", platform::Utf8ToAnsi(text)},
      {"UTF-16LE with byte-order mark",
       [&] {
         // The byte-order mark FF FE announces little-endian text, so the low byte of each unit is
         // written first.
         std::string bytes = "\xFF\xFE";
         for (char16_t c : platform::Utf8ToUtf16(text)) {
           bytes += static_cast<char>(c & 0xFF);
           bytes += static_cast<char>(c >> 8);
         }
         return bytes;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string file = (dir / "Olm2Clnt.ini").string();
    WriteFile(file, c.Bytes);
    TIniFile ini(file);
    EXPECT_EQ(ini.FileName(), file);
    EXPECT_THAT(ini.ReadSections(), ElementsAre("SERVER"));
    // The key is looked up in another letter case, which works only if the Cyrillic names were
    // decoded correctly before comparing.
    EXPECT_EQ(ini.ReadString("server", "имя", ""), "Значение");
  }
}

TEST(IniFileLoad, AMissingFileIsEmptyAndAnUnreadableOneRaises) {
  TTempDir dir;
  // A file that does not exist counts as an empty one, so a first start needs no special handling.
  TIniFile missing((dir / "none.ini").string());
  EXPECT_THAT(missing.ReadSections(), IsEmpty());
  EXPECT_EQ(missing.Text(), "");

  TIniFile ini;
  ini.LoadFromText("[Keep]\nK=1\n");
  // A folder can be opened but not read as a file, which fails for root as well. The section
  // loaded before must survive.
  EXPECT_THROW(ini.LoadFromFile(dir.Path().string()), EOSError) << "a folder";
  EXPECT_TRUE(ini.SectionExists("Keep")) << "a failed load changes nothing";

  // Root normally ignores file permissions. The object must live until the last load, and where
  // the permissions still do not apply the rest is skipped.
  const olm::test::TWithoutDacOverride asAnyUser;
  if (!asAnyUser.PermissionsApply()) GTEST_SKIP() << "root reads every file";
  const std::string locked = (dir / "locked.ini").string();
  WriteFile(locked, "[A]\nK=1\n");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_THROW(ini.LoadFromFile(locked), EOSError);
  EXPECT_TRUE(ini.SectionExists("Keep"));
}

TEST(IniFileDecode, OnlyValidUtf8IsTakenAsUtf8) {
  // Bytes that are not strictly valid UTF-8 are read as Windows-1251. For example, CF opens a
  // two-byte sequence but F0 cannot continue it, so CF F0 E8 becomes three Cyrillic letters. C0 AF
  // and ED A0 80 have the shape of UTF-8 but are forbidden forms, so they take the same way.
  const struct {
    const char* Label;
    std::string Bytes;
    std::string Text;
  } cases[] = {
      {"ASCII", "abc", "abc"},
      {"UTF-8 Cyrillic", "\xD0\x9F", "П"},
      {"1251 Cyrillic", "\xCF\xF0\xE8", "При"},
      {"truncated UTF-8 sequence", "\xD0", "Р"},
      {"overlong form", "\xC0\xAF", "АЇ"},
      {"encoded surrogate", "\xED\xA0\x80", "н\u00A0Ђ"},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeIniText(c.Bytes), c.Text) << c.Label;
}

}  // namespace
}  // namespace olm
