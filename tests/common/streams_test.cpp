/*
 * Checks reading a stream into text, where a byte order mark picks the encoding, and saving a
 * stream to a file in a temporary directory.
 */
#include "common/streams.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/exception.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

TEST(StreamToString, DetectsByteOrderMarksElseAnsi) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF" "Жук", "Жук"},
      {std::string("\xFF\xFE\x16\x04\x43\x04", 6), "Жу"},
      {std::string("\xFE\xFF\x04\x16\x04\x43", 6), "Жу"},
      {"\xC6\xF3\xEA", "Жук"},  // no mark: Windows-1251
  };
  for (const auto& [bytes, text] : cases) {
    std::istringstream in(bytes);
    in.seekg(0, std::ios::end);  // reading starts at the beginning whatever the position
    EXPECT_EQ(StreamToString(in), text);
  }
}

TEST(SaveStreamToFile, WritesWholeStreamAndTruncates) {
  test::TTempDir dir;
  // The old content is longer than the new, so a save without truncation would leave its tail
  // behind.
  test::WriteFile(dir / "out", "much longer old content");
  std::istringstream in("new");
  // Two characters are skipped, so a save from the current position would write just "w".
  in.seekg(2);
  SaveStreamToFile(in, dir / "out");
  EXPECT_EQ(test::ReadFile(dir / "out"), "new");

  std::istringstream empty("");
  SaveStreamToFile(empty, dir / "empty");
  EXPECT_EQ(test::ReadFile(dir / "empty"), "");
}

TEST(SaveStreamToFile, UnwritableTargetRaises) {
  test::TTempDir dir;
  std::istringstream in("x");
  // The directory "missing" was not created, so the target cannot be opened.
  EXPECT_THROW(SaveStreamToFile(in, dir / "missing" / "out"), EOSError);
}

}  // namespace
}  // namespace olm
