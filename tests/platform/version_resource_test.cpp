/*
 * Builds PE and ELF images in memory and checks which version block ExtractVersionResource finds
 * in them, and that ReadVersionResource does the same for files on disk. SampleBlock supplies the
 * block, the mkversion writers wrap it into PE images, and BuildElf wraps it into ELF ones.
 * TPeLayout reads offsets back from a built image so that tests can check or overwrite single
 * fields with Get16, Get32 and Put. The reader's contract throughout is that a missing, cut or
 * damaged block gives an empty string, not an exception.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>

#include "tools/mkversion/pe_image_writer.h"
#include "tools/mkversion/version_block_writer.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

std::string SampleBlock(const char* version = "3.14.2.7") {
  TVersionDefinition definition;
  definition.FileVersion = definition.ProductVersion = TVersionNumber::Parse(version);
  definition.SetString("ProductName", "Клиент");
  return BuildVersionBlock(definition);
}

// Little endian: the loop starts at the highest byte and shifts down, so bytes 78 56 34 12 give
// 0x12345678. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended,
// and at() throws when a wrong offset leaves the image.
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

std::uint16_t Get16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}

// Writes the low `width` bytes of the value, lowest first: 0x107 with width 2 becomes 07 01.
// Higher bytes are dropped, and the target must already be long enough, because at() does not grow
// the string.
void Put(std::string& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// ---- PE ----------------------------------------------------------------------------

// Where the parts of a one-resource image lie; read from its headers.
struct TPeLayout {
  // Each offset is computed from earlier ones, and members are initialised in the order of their
  // declaration, so PeHeader must stay first and SectionTable must precede both resource fields.
  // The 24 bytes skipped are the 4-byte signature and the 20-byte file header. Section headers
  // take 40 bytes, so `SectionTable + 40` is the second one: the layout holds only for images
  // whose resource section comes second.
  explicit TPeLayout(const std::string& image)
      : PeHeader(Get32(image, 0x3C)),
        Optional(PeHeader + 24),
        Directories(Optional + (Get16(image, Optional) == 0x10B ? 96 : 112)),
        SectionTable(Optional + Get16(image, PeHeader + 20)),
        Resources(Get32(image, SectionTable + 40 + 20)),
        ResourcesRva(Get32(image, SectionTable + 40 + 12)) {}

  std::size_t PeHeader, Optional, Directories, SectionTable, Resources, ResourcesRva;
};

class PeVersionResource : public ::testing::TestWithParam<TPeFormat> {};

TEST_P(PeVersionResource, ReadsTheBlockFromFileAndMemory) {
  const std::string block = SampleBlock();
  const std::string image = BuildPeImageWithVersion(block, GetParam(), kLanguageRussian);
  EXPECT_EQ(ExtractVersionResource(image), block);

  test::TTempDir dir;
  test::WriteFile(dir / "ClientShell.exe", image);
  EXPECT_EQ(ReadVersionResource(dir / "ClientShell.exe"), block);
}

// The writer lays the directory out as a linker does, and the reader relies on
// nothing else: directories breadth first, then the data entry, then the data.
TEST_P(PeVersionResource, ResourceDirectoryHasTheLinkerLayout) {
  const std::string block = SampleBlock();
  const std::string image = BuildPeImageWithVersion(block, GetParam(), kLanguageRussian);
  const TPeLayout pe(image);
  // A directory is a 16-byte header plus 8 bytes for its one entry, 24 in all. The three levels
  // (type, name, language) therefore start at 0, 24 and 48, the 16-byte data entry at 72 and the
  // block at 88. A set top bit in an entry's offset marks a further directory; without it the
  // offset leads to a data entry.
  const std::size_t rsrc = pe.Resources;
  EXPECT_EQ(Get16(image, pe.Optional), GetParam() == TPeFormat::Pe32 ? 0x10B : 0x20B);
  // Data directory entries take 8 bytes and resources are entry 2, hence offset 16.
  EXPECT_EQ(Get32(image, pe.Directories + 16), pe.ResourcesRva);
  EXPECT_EQ(Get16(image, rsrc + 14), 1);                   // one type, by id
  EXPECT_EQ(Get32(image, rsrc + 16), 16u);                 // RT_VERSION
  EXPECT_EQ(Get32(image, rsrc + 20), 0x80000000u | 24);    // its name directory
  EXPECT_EQ(Get32(image, rsrc + 24 + 16), 1u);             // id 1
  EXPECT_EQ(Get32(image, rsrc + 24 + 20), 0x80000000u | 48);
  EXPECT_EQ(Get32(image, rsrc + 48 + 16), 0x0419u);        // Russian
  EXPECT_EQ(Get32(image, rsrc + 48 + 20), 72u);            // data entry
  // Directory offsets count from the start of the section, but a data entry holds an address
  // relative to the image base, so the section's address is added.
  EXPECT_EQ(Get32(image, rsrc + 72), pe.ResourcesRva + 88);
  EXPECT_EQ(Get32(image, rsrc + 76), block.size());
  EXPECT_EQ(image.substr(rsrc + 88, block.size()), block);
}

INSTANTIATE_TEST_SUITE_P(Formats, PeVersionResource, ::testing::Values(TPeFormat::Pe32, TPeFormat::Pe32Plus),
                         [](const auto& param) { return param.param == TPeFormat::Pe32 ? "Pe32" : "Pe32Plus"; });

TEST(PeVersionResourceTree, PicksTypeSixteenItsFirstNameAndFirstLanguage) {
  // The wanted block is listed last, so a reader or writer that went by the order of insertion
  // would return another block.
  const std::string wanted = SampleBlock("1.2.3.4");
  const std::vector<TPeResource> resources = {
      {{24, {}}, {1, {}}, 0x0409, "<assembly/>"},
      {{16, {}}, {2, {}}, 0x0409, SampleBlock("9.9.9.9")},       // a later name
      {{16, {}}, {1, {}}, 0x0419, SampleBlock("5.5.5.5")},       // a later language
      {{0, "BINARY"}, {0, "DATA"}, 0x0409, std::string(300, 'x')},  // a named type
      {{3, {}}, {1, {}}, 0x0409, std::string(40, 'i')},
      {{16, {}}, {1, {}}, 0x0409, wanted},
  };
  for (const TPeFormat format : {TPeFormat::Pe32, TPeFormat::Pe32Plus}) {
    EXPECT_EQ(ExtractVersionResource(BuildPeImage(resources, format)), wanted);
  }
}

TEST(PeVersionResourceTree, ImageWithoutVersionGivesNothing) {
  EXPECT_EQ(ExtractVersionResource(BuildPeImage({}, TPeFormat::Pe32)), "");
  EXPECT_EQ(ExtractVersionResource(BuildPeImage({{{3, {}}, {1, {}}, 0x0409, "icon"}}, TPeFormat::Pe32Plus)), "");
}

// Every cut of the file yields either nothing or, once the block is wholly
// inside, the block itself.
TEST(PeVersionResourceHostile, TruncatedImages) {
  const std::string block = SampleBlock();
  for (const TPeFormat format : {TPeFormat::Pe32, TPeFormat::Pe32Plus}) {
    const std::string image = BuildPeImageWithVersion(block, format, kLanguageRussian);
    const std::size_t blockEnd = image.find(block) + block.size();
    for (std::size_t length = 0; length < image.size(); ++length) {
      const std::string result = ExtractVersionResource(std::string_view(image).substr(0, length));
      ASSERT_EQ(result, length >= blockEnd ? block : "") << "length " << length;
    }
  }
}

TEST(PeVersionResourceHostile, DamagedHeadersAndDirectories) {
  const std::string block = SampleBlock();
  const std::string good = BuildPeImageWithVersion(block, TPeFormat::Pe32, kLanguageRussian);
  const TPeLayout pe(good);
  const std::size_t rsrc = pe.Resources;
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Damage;
  };
  // Some values follow from the layout. An optional header size of 96 ends where the PE32 data
  // directories begin, so none fits. A virtual size of 24 covers the root directory and cuts off
  // the name directory. An entry of 0x80000000 is the directory flag with offset 0, that is the
  // root itself. The last two cases change the block's own 16-bit length to 5, and to 4 more than
  // the data entry allows.
  const TCase cases[] = {
      {"PE header beyond the end", [](std::string& s) { Put(s, 0x3C, 0xFFFFFFF0, 4); }},
      {"wrong PE signature", [&](std::string& s) { s[pe.PeHeader] = 'X'; }},
      {"unknown optional header", [&](std::string& s) { Put(s, pe.Optional, 0x107, 2); }},
      {"no data directories", [&](std::string& s) { Put(s, pe.Directories - 4, 0, 4); }},
      {"optional header too short", [&](std::string& s) { Put(s, pe.PeHeader + 20, 96, 2); }},
      {"no resource directory", [&](std::string& s) { Put(s, pe.Directories + 16, 0, 4); }},
      {"resources outside every section", [&](std::string& s) { Put(s, pe.Directories + 16, 0x7FFFF000, 4); }},
      {"resources near the top of the address space", [&](std::string& s) { Put(s, pe.Directories + 16, 0xFFFFFFF8, 4); }},
      {"absurd section count", [&](std::string& s) { Put(s, pe.PeHeader + 6, 0xFFFF, 2); }},
      {"section data beyond the end", [&](std::string& s) { Put(s, pe.SectionTable + 40 + 20, 0xFFFFFE00, 4); }},
      {"section maps only the root directory", [&](std::string& s) { Put(s, pe.SectionTable + 40 + 8, 24, 4); }},
      {"no version type", [&](std::string& s) { Put(s, rsrc + 16, 17, 4); }},
      {"version type named by string", [&](std::string& s) { Put(s, rsrc + 16, 0x80000010, 4); }},
      {"type entry is not a directory", [&](std::string& s) { Put(s, rsrc + 20, 24, 4); }},
      {"language entry is a directory", [&](std::string& s) { Put(s, rsrc + 48 + 20, 0x80000000, 4); }},
      {"directory points back at the root", [&](std::string& s) { Put(s, rsrc + 24 + 20, 0x80000000, 4); }},
      {"directory beyond the section", [&](std::string& s) { Put(s, rsrc + 20, 0xFFFFFFF0, 4); }},
      {"entry counts beyond the section", [&](std::string& s) { Put(s, rsrc + 12, 0xFFFFFFFF, 4); }},
      {"empty name directory", [&](std::string& s) { Put(s, rsrc + 24 + 14, 0, 2); }},
      {"data beyond the section", [&](std::string& s) { Put(s, rsrc + 76, 0xFFFFFFFF, 4); }},
      {"data address wraps around", [&](std::string& s) { Put(s, rsrc + 72, 0xFFFFFFF0, 4); }},
      {"block shorter than its header", [&](std::string& s) { Put(s, rsrc + 88, 5, 2); }},
      {"block longer than the resource", [&](std::string& s) { Put(s, rsrc + 88, block.size() + 4, 2); }},
  };
  ASSERT_EQ(ExtractVersionResource(good), block);
  for (const TCase& c : cases) {
    std::string image = good;
    c.Damage(image);
    EXPECT_EQ(ExtractVersionResource(image), "") << c.Name;
  }
}

// Random damage must never read outside the image (the sanitizer build checks).
TEST(PeVersionResourceHostile, RandomDamageNeverCrashes) {
  const std::string block = SampleBlock();
  for (const TPeFormat format : {TPeFormat::Pe32, TPeFormat::Pe32Plus}) {
    const std::string good = BuildPeImageWithVersion(block, format, kLanguageRussian);
    const std::size_t end = good.find(block) + 8;  // headers, directories and the block's header
    std::mt19937 random(20240501);
    for (int round = 0; round < 5000; ++round) {
      std::string image = good;
      const int damages = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < damages; ++i) image[random() % end] = static_cast<char>(random());
      const std::string result = ExtractVersionResource(image);
      // The damage may leave the block readable or not, so only the bound is checked: a block's
      // length is a 16-bit field.
      ASSERT_LE(result.size(), 0xFFFFu);
    }
  }
}

// ---- ELF ---------------------------------------------------------------------------

struct TElfOptions {
  bool Wide = true;
  std::string SectionName = ".olm_version";
  std::uint32_t SectionType = 1;  // SHT_PROGBITS
  bool ExtendedNumbering = false;  // counts in the first section header
  unsigned char Encoding = 1;      // little endian
};

// A minimal ELF file: header, the section's data, the name table, and the
// section headers (null, the section, the name table).
std::string BuildElf(std::string_view data, const TElfOptions& options = {}) {
  const bool wide = options.Wide;
  const std::size_t headerSize = wide ? 64 : 52;
  const std::size_t sectionHeaderSize = wide ? 64 : 40;
  // The explicit length keeps the leading zero byte, which gives offset 0 the empty name. With the
  // default name the table has 24 bytes: ".olm_version" at 1 and ".shstrtab" at 14, the
  // `SectionName.size() + 2` used below.
  const std::string names = std::string("\0", 1) + options.SectionName + '\0' + ".shstrtab" + '\0';
  const std::size_t dataOffset = headerSize;
  const std::size_t namesOffset = dataOffset + data.size();
  // Rounds up to a multiple of 8: 100 bytes of data in a 64-bit file put the names at 164 and
  // their end at 188, so the section headers start at 192.
  const std::size_t tableOffset = (namesOffset + names.size() + 7) & ~std::size_t{7};
  std::string image(tableOffset + 3 * sectionHeaderSize, '\0');
  image.replace(0, 4, "\x7f" "ELF");
  image[4] = wide ? 2 : 1;
  image[5] = static_cast<char>(options.Encoding);
  image[6] = 1;
  Put(image, 16, 2, 2);               // executable
  Put(image, 18, wide ? 62 : 3, 2);  // x86-64 / i386
  Put(image, 20, 1, 4);
  const std::size_t fields = wide ? 40 : 32;  // section table offset, then the sizes
  Put(image, fields, tableOffset, wide ? 8 : 4);
  const std::size_t sizes = wide ? 58 : 46;
  Put(image, sizes, sectionHeaderSize, 2);
  // Extended numbering puts 0 and 0xFFFF here as escapes; the real count 3 and name table index 2
  // then go into the size and link fields of section header 0.
  Put(image, sizes + 2, options.ExtendedNumbering ? 0 : 3, 2);
  Put(image, sizes + 4, options.ExtendedNumbering ? 0xFFFF : 2, 2);
  image.replace(dataOffset, data.size(), data);
  image.replace(namesOffset, names.size(), names);

  // Fills one section header. Offset and size are 8 bytes wide in the 64-bit class and 4 in the
  // other, while name, type and link take 4 in both; fields not written stay zero.
  auto section = [&](std::size_t index, std::uint32_t name, std::uint32_t type, std::size_t offset, std::size_t size,
                     std::uint32_t link) {
    const std::size_t at = tableOffset + index * sectionHeaderSize;
    const unsigned width = wide ? 8 : 4;
    Put(image, at, name, 4);
    Put(image, at + 4, type, 4);
    Put(image, at + (wide ? 24 : 16), offset, width);
    Put(image, at + (wide ? 32 : 20), size, width);
    Put(image, at + (wide ? 40 : 24), link, 4);
  };
  if (options.ExtendedNumbering) section(0, 0, 0, 0, 3, 2);
  section(1, 1, options.SectionType, dataOffset, data.size(), 0);
  section(2, static_cast<std::uint32_t>(options.SectionName.size() + 2), 3, namesOffset, names.size(), 0);
  return image;
}

TEST(ElfVersionResource, ReadsTheSectionOfBothClasses) {
  const std::string block = SampleBlock();
  for (const bool wide : {false, true}) {
    TElfOptions options;
    options.Wide = wide;
    EXPECT_EQ(ExtractVersionResource(BuildElf(block, options)), block) << wide;
    options.ExtendedNumbering = true;
    EXPECT_EQ(ExtractVersionResource(BuildElf(block, options)), block) << wide;
  }
}

TEST(ElfVersionResource, CutsTheSectionToTheBlocksLength) {
  const std::string block = SampleBlock();
  EXPECT_EQ(ExtractVersionResource(BuildElf(block + std::string(8, '\0') + SampleBlock("1.0"))), block);
}

TEST(ElfVersionResource, OtherSectionsAndForeignFilesGiveNothing) {
  const std::string block = SampleBlock();
  TElfOptions similarName;
  // The reader's name is a prefix of this one, so it must compare the whole name with its
  // terminator.
  similarName.SectionName = ".olm_versions";
  TElfOptions noBits;
  // SHT_NOBITS: a section of this type occupies no space in the file, so its offset and size
  // describe no bytes to read.
  noBits.SectionType = 8;
  TElfOptions bigEndian;
  bigEndian.Encoding = 2;
  EXPECT_EQ(ExtractVersionResource(BuildElf(block, similarName)), "");
  EXPECT_EQ(ExtractVersionResource(BuildElf(block, noBits)), "");
  EXPECT_EQ(ExtractVersionResource(BuildElf(block, bigEndian)), "");
  EXPECT_EQ(ExtractVersionResource(BuildElf(std::string_view("\x04\x00\x00\x00", 4))), "");  // shorter than a block header
  EXPECT_EQ(ExtractVersionResource(""), "");
  EXPECT_EQ(ExtractVersionResource("#!/bin/sh\necho hello\n"), "");
}

TEST(ElfVersionResource, DamagedImagesNeverCrash) {
  const std::string block = SampleBlock();
  for (const bool wide : {false, true}) {
    TElfOptions options;
    options.Wide = wide;
    const std::string good = BuildElf(block, options);
    for (std::size_t length = 0; length < good.size(); ++length) {
      // Unlike the PE images, no cut here gives the block: the section headers come last, so one
      // missing byte already truncates the name table's header.
      ASSERT_EQ(ExtractVersionResource(std::string_view(good).substr(0, length)), "") << length;
    }
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
      std::string image = good;
      // Half of the hits land in the first 64 bytes, the other half in the last 200, which cover
      // the three section headers (192 bytes in the 64-bit class, 120 in the other).
      for (int i = 0; i < 3; ++i) {
        // Damage the headers mostly; the block's own bytes do not matter here.
        const std::size_t at = random() % 2 ? random() % 64 : good.size() - 1 - random() % 200;
        image[at] = static_cast<char>(random());
      }
      ASSERT_LE(ExtractVersionResource(image).size(), 0xFFFFu);
    }
  }
}

// ---- Files ---------------------------------------------------------------------------

TEST(VersionResourceFile, UnreadableOrForeignFilesGiveNothing) {
  test::TTempDir dir;
  EXPECT_EQ(ReadVersionResource(dir / "missing.exe"), "");
  EXPECT_EQ(ReadVersionResource(dir.Path()), "");
  // Opening a pipe for reading normally blocks until a writer appears, so a reader without a guard
  // would hang the test here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ReadVersionResource(dir / "pipe"), "");  // and does not wait for a writer
  test::WriteFile(dir / "empty", "");
  EXPECT_EQ(ReadVersionResource(dir / "empty"), "");
}

// This test program is a real ELF file that carries no version section.
TEST(VersionResourceFile, OwnProgramWithoutVersionSectionGivesNothing) {
  EXPECT_EQ(ReadVersionResource(""), "");
  EXPECT_EQ(ReadVersionResource("/proc/self/exe"), "");
}

}  // namespace
}  // namespace olm::platform
