/*
 * Compares the CRC functions with zlib and with fixed results, for memory, files and streams.
 * Pattern supplies repeatable data, and the file tests write it into a temporary directory first.
 * Continuing a CRC means passing the previous result as the second argument.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include "platform/exception.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

std::string Pattern(size_t size) {
  std::string s;
  for (size_t i = 0; i < size; ++i) s += static_cast<char>(i % 256);
  return s;
}

TEST(FileCRC32, MatchesZlibAcrossBlockBoundaries) {
  test::TTempDir dir;
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {Pattern(10240), 0xBBCE3B9Du},  // spans two and a half 4096-byte blocks
  };
  for (const auto& [content, crc] : cases) {
    test::WriteFile(dir / "f.bin", content);
    EXPECT_EQ(FileCRC32(dir / "f.bin"), crc) << content.size();
  }
}

// The hardware CRC gives zlib's results for every length and alignment, also
// when a CRC is continued piece by piece.
TEST(Crc32, EqualsZlibForAnyLengthAlignmentAndContinuation) {
  // Must hold at least the largest offset plus the largest length, 7 + 65537 = 65544 bytes,
  // because the view below is built without a bounds check.
  const std::string data = Pattern(70000);
  for (size_t offset : {0u, 1u, 3u, 7u})
    for (size_t length : {0u, 1u, 15u, 16u, 63u, 64u, 255u, 4096u, 65537u}) {
      const std::string_view piece(data.data() + offset, length);
      const uLong expected =
          crc32(0L, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
      EXPECT_EQ(Crc32(piece), expected) << offset << "+" << length;
      // An uneven split: length 64 gives pieces of 21 and 43 bytes, and length 1 gives an empty
      // first piece whose CRC is the starting value.
      const size_t half = length / 3;
      EXPECT_EQ(Crc32(piece.substr(half), Crc32(piece.substr(0, half))), expected);
    }
}

TEST(FileCRC32, StreamFormReadsFromPositionAndRestoresIt) {
  std::istringstream in("xx123456789");
  in.seekg(2);
  EXPECT_EQ(FileCRC32(in), 0xCBF43926u);
  // tellg reports -1 on a stream left in the end-of-file state, so this also proves that the state
  // was cleared.
  EXPECT_EQ(in.tellg(), std::streampos(2));
}

TEST(FileCRC32, MissingFileRaisesOsError) {
  test::TTempDir dir;
  EXPECT_THROW(FileCRC32(dir / "absent"), EOSError);
}

}  // namespace
}  // namespace olm
