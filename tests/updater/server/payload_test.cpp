#include "updater/server/connection/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gzip_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

// A text that compresses well but is not a run of one byte.
std::string SampleText(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i)
    text += "<ROW ID=\"" + std::to_string(i) + "\" NAME=\"Строка\"/>\n";
  text.resize(size);
  return text;
}

// Pseudo-random bytes, which deflate cannot shrink.
std::string NoiseBytes(std::size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& ch : bytes) {
    state = state * 1103515245u + 12345u;
    ch = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Equality of long byte strings without printing them: sizes and first difference.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t pos = 0;
  while (pos < actual.size() && pos < expected.size() && actual[pos] == expected[pos]) ++pos;
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at " << pos;
}

std::string Member(const std::string& frame) { return frame.substr(kPayloadMagic.size()); }

uint32_t LE32(const std::string& data, std::size_t pos) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(i)]);
  return value;
}

// zlib's own gzip reader, independent of the member reader under test.
std::string ZlibGunzip(const std::string& member) {
  const std::optional<std::string> out = test::ZlibGunzip(member);
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// zlib's own gzip writer with the given header fields (memory level 9, default
// level and strategy).
std::string ZlibGzip(const std::string& data, gz_header* header) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  if (header) {
    EXPECT_EQ(deflateSetHeader(&s, header), Z_OK);
  }
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Runs a shell command; its exit status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// --- Compression ------------------------------------------------------------

struct TSizeCase {
  std::size_t Size;
  bool Framed;
};

class CompressPayloadSizeTest : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(CompressPayloadSizeTest, FramesOnlyAboveTheThreshold) {
  const std::string text = SampleText(GetParam().Size);
  std::string data = text;
  CompressPayload(data);
  if (!GetParam().Framed) {
    EXPECT_TRUE(SameBytes(data, text));
    return;
  }
  ASSERT_TRUE(data.starts_with("gzipv2"));
  EXPECT_TRUE(SameBytes(ZlibGunzip(Member(data)), text));
  std::string back = data;
  DecompressPayload(back);
  EXPECT_TRUE(SameBytes(back, text));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompressPayloadSizeTest,
                         ::testing::Values(TSizeCase{0, false}, TSizeCase{1, false},
                                           TSizeCase{8191, false}, TSizeCase{8192, false},
                                           TSizeCase{8193, true}, TSizeCase{1 << 20, true}));

TEST(CompressPayloadTest, MemberHasTheFixedHeaderAndTrailer) {
  const std::string text = SampleText(20000);
  std::string data = text;
  CompressPayload(data);
  const std::string member = Member(data);
  const std::string header = member.substr(0, 10);
  EXPECT_EQ(header, std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(LE32(member, member.size() - 8),
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  EXPECT_EQ(LE32(member, member.size() - 4), text.size());
}

// zlib's gzip writer with OS 0 and the same deflate parameters writes the same
// member byte for byte: level, window, memory level and strategy are as fixed.
TEST(CompressPayloadTest, MemberEqualsAnIndependentWriterWithTheSameParameters) {
  for (const std::string& text : {SampleText(8193), SampleText(300000), NoiseBytes(50000)}) {
    std::string data = text;
    CompressPayload(data);
    gz_header header{};
    header.os = 0;
    EXPECT_TRUE(SameBytes(Member(data), ZlibGzip(text, &header)));
  }
}

TEST(CompressPayloadTest, GzipToolReadsTheMember) {
  test::TTempDir dir;
  const std::string text = SampleText(100000);
  std::string data = text;
  CompressPayload(data);
  test::WriteFile(dir / "member.gz", Member(data));
  ASSERT_EQ(Shell("gzip -d -f '" + (dir / "member.gz").string() + "'"), 0);
  EXPECT_TRUE(SameBytes(test::ReadFile(dir / "member"), text));
}

// --- Decompression -----------------------------------------------------------

TEST(DecompressPayloadTest, ReadsMembersOfTheGzipTool) {
  test::TTempDir dir;
  const std::string content = SampleText(30000) + "<END/>";
  const std::string text = content + "\r\n";
  test::WriteFile(dir / "payload.xml", text);
  // Without -n the tool writes the file name (flag 8) and the modification time.
  for (const char* options : {"-n", "-N", "-9 -n"}) {
    ASSERT_EQ(Shell(std::string("gzip -c ") + options + " '" + (dir / "payload.xml").string() +
                  "' > '" + (dir / "out.gz").string() + "'"),
              0);
    std::string data = "gzipv2" + test::ReadFile(dir / "out.gz");
    DecompressPayload(data);
    EXPECT_TRUE(SameBytes(data, content)) << options;
  }
}

TEST(DecompressPayloadTest, SkipsTheOptionalHeaderFields) {
  const std::string text = SampleText(5000);
  std::string extra = "AB\x04\0data";
  char name[] = "payload.xml";
  char comment[] = "a comment";
  gz_header header{};
  header.extra = reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.name = reinterpret_cast<Bytef*>(name);
  header.comment = reinterpret_cast<Bytef*>(comment);
  header.hcrc = 1;
  std::string data = "gzipv2" + ZlibGzip(text, &header);
  ASSERT_EQ(static_cast<unsigned char>(data[6 + 3]), 2 | 4 | 8 | 16);
  DecompressPayload(data);
  EXPECT_TRUE(SameBytes(data, text));
}

struct TTrimCase {
  const char* Name;
  std::string Content;
  std::string Expected;
};

class DecompressPayloadTrimTest : public ::testing::TestWithParam<TTrimCase> {};

TEST_P(DecompressPayloadTrimTest, TrimsTrailingBlanksAndControls) {
  std::string data = "gzipv2" + ZlibGzip(GetParam().Content, nullptr);
  DecompressPayload(data);
  EXPECT_EQ(data, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressPayloadTrimTest,
    ::testing::Values(TTrimCase{"LineBreak", "<R/>\r\n", "<R/>"},
                      TTrimCase{"Mixed", std::string("<R/> \t\0\x1F !", 10) + "\x01",
                                std::string("<R/> \t\0\x1F !", 10)},
                      TTrimCase{"OnlyBlanks", std::string(" \r\n\t\0", 5), ""},
                      TTrimCase{"Empty", "", ""},
                      TTrimCase{"LeadingKept", "  <R/>", "  <R/>"},
                      TTrimCase{"HighBytesKept", "Щ\xC2\xA0", "Щ\xC2\xA0"}),
    test::TRowName());

TEST(DecompressPayloadTest, LeavesPlainPayloadsAsTheyAre) {
  for (const std::string& plain :
       {std::string(), std::string("gzip"), std::string("gzipv"), std::string("<R/>\r\n"),
        std::string("GZIPV2") + ZlibGzip("x", nullptr), std::string(" gzipv2")}) {
    std::string data = plain;
    DecompressPayload(data);
    EXPECT_EQ(data, plain);
  }
}

TEST(ReadPayloadTest, ReadsTheWholeStreamFromItsStart) {
  std::istringstream plain("<RESULT/>\n");
  plain.get();  // a stream already read from is still read from its start
  EXPECT_EQ(ReadPayload(plain), "<RESULT/>\n");

  std::istringstream shortText("abc");
  EXPECT_EQ(ReadPayload(shortText), "abc");

  std::istringstream framed("gzipv2" + ZlibGzip("<RESULT/>\n", nullptr));
  EXPECT_EQ(ReadPayload(framed), "<RESULT/>");

  std::istringstream empty("");
  EXPECT_EQ(ReadPayload(empty), "");
}

// The answer's text, framed or not, with the UTF-8 check made as the bytes pass:
// the same text as ReadPayload and DecodeUtf8Answer one after the other, whatever
// the place of the first byte above 127 (the content inflates in slices of 256 KiB).
TEST(ReadAnswerTextTest, EqualsThePayloadDecodedAsUtf8) {
  const std::string ascii(700000, 'x');
  const std::string texts[] = {
      "", "<RESULT/>\n", ascii, SampleText(600000),
      "Я" + ascii, ascii.substr(0, 300000) + "\xFF" + ascii.substr(300000), ascii + "\xD0",
  };
  for (const std::string& text : texts) {
    std::string framed = text;
    CompressPayload(framed);
    for (const std::string& body : {text, framed}) {
      std::istringstream reference(body);
      const std::string expected = DecodeUtf8Answer(ReadPayload(reference));
      std::istringstream stream(body);
      EXPECT_TRUE(SameBytes(ReadAnswerText(stream, false), expected)) << text.size() << " " << body.size();
    }
  }
  // A body the transport found to be ASCII is taken as it is.
  std::istringstream asciiBody(ascii);
  EXPECT_TRUE(SameBytes(ReadAnswerText(asciiBody, true), ascii));
  // A broken member is still the data error, its CRC checked slice by slice.
  std::string framed = SampleText(600000);
  CompressPayload(framed);
  framed[framed.size() - 8] = static_cast<char>(~framed[framed.size() - 8]);
  std::istringstream badCrc(framed);
  EXPECT_THROW(ReadAnswerText(badCrc, false), EDecompressionError);
}

// --- Broken members ----------------------------------------------------------

struct TBrokenCase {
  const char* Name;
  std::string (*Break)(std::string member);
};

std::string SetByte(std::string member, std::size_t pos, unsigned char value) {
  member[pos] = static_cast<char>(value);
  return member;
}

const TBrokenCase kBrokenCases[] = {
    {"Empty", [](std::string) { return std::string(); }},
    {"ShortHeader", [](std::string m) { return m.substr(0, 9); }},
    {"HeaderOnly", [](std::string m) { return m.substr(0, 10); }},
    {"TruncatedDeflate", [](std::string m) { return m.substr(0, m.size() / 2); }},
    {"NoTrailer", [](std::string m) { return m.substr(0, m.size() - 8); }},
    {"ShortTrailer", [](std::string m) { return m.substr(0, m.size() - 1); }},
    {"BadCrc", [](std::string m) { return SetByte(m, m.size() - 8, ~m[m.size() - 8]); }},
    {"BadLength", [](std::string m) { return SetByte(m, m.size() - 4, m[m.size() - 4] + 1); }},
    // The stated length is only a first guess at the room the data needs.
    {"LengthZero", [](std::string m) { return m.substr(0, m.size() - 4) + std::string(4, '\0'); }},
    {"LengthHuge", [](std::string m) { return m.substr(0, m.size() - 4) + std::string(4, '\xFF'); }},
    {"BadId1", [](std::string m) { return SetByte(m, 0, 0x1E); }},
    {"BadId2", [](std::string m) { return SetByte(m, 1, 0x8C); }},
    {"NotDeflate", [](std::string m) { return SetByte(m, 2, 7); }},
    {"ReservedFlag", [](std::string m) { return SetByte(m, 3, 32); }},
    {"ExtraBeyondEnd", [](std::string m) { return SetByte(SetByte(m, 3, 4), 11, 0xFF); }},
    {"NameWithoutEnd",
     [](std::string m) { return SetByte(m, 3, 8).substr(0, 10) + std::string(20, 'n'); }},
    {"HeaderCrcOnly", [](std::string m) { return SetByte(m, 3, 2).substr(0, 12); }},
    {"CorruptDeflate", [](std::string m) { return SetByte(m, 10, 0xFF); }},
};

class BrokenMemberTest : public ::testing::TestWithParam<TBrokenCase> {};

TEST_P(BrokenMemberTest, RaisesTheDataError) {
  const std::string text = SampleText(20000);
  std::string frame = text;
  CompressPayload(frame);
  std::string data = "gzipv2" + GetParam().Break(Member(frame));
  try {
    DecompressPayload(data);
    FAIL() << "no error";
  } catch (const EDecompressionError& e) {
    EXPECT_STREQ(e.what(), "data error");
    EXPECT_EQ(e.ClassName(), "EDecompressionError");
  }
  std::istringstream stream(data);
  EXPECT_THROW(ReadPayload(stream), EDecompressionError);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenMemberTest, ::testing::ValuesIn(kBrokenCases),
                         test::TRowName());

// Bytes after the trailer are not the member's: they neither break it nor, read
// as a length, make the data come out different.
TEST(DecompressPayloadTest, BytesAfterTheTrailerDoNotMatter) {
  const std::string text = SampleText(300000);
  std::string frame = text;
  CompressPayload(frame);
  for (const std::string& tail : {std::string(4, '\xFF'), std::string(4, '\0'), std::string("x")}) {
    std::string data = frame + tail;
    DecompressPayload(data);
    EXPECT_EQ(data, text);
  }
}

// A long run inflates to far more than one output chunk from the last few input
// bytes: cut there, the inflater has input no more but output still to make.
TEST(CutMemberTest, ALongRunCutShortAtItsEndIsADataError) {
  std::string frame(std::size_t{1} << 20, 'x');
  CompressPayload(frame);
  for (std::size_t cut : {9, 10, 12}) {
    std::string data = frame.substr(0, frame.size() - cut);
    EXPECT_THROW(DecompressPayload(data), EDecompressionError) << cut;
  }
  DecompressPayload(frame);
  EXPECT_EQ(frame, std::string(std::size_t{1} << 20, 'x'));
}

}  // namespace
}  // namespace olm
