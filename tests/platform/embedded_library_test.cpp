#include "platform/embedded_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/exception.h"
#include "tests/platform/fixtures/fixtures.h"
#include "tests/support/temp_dir.h"

namespace olm::platform {
namespace {

std::vector<unsigned char> ImageOf(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

// The image of a library on disk, loaded from memory, is a library of its own: its
// exports are found and its state is neither the file's nor that of an image loaded
// before it (whose object is gone while the library stays).
TEST(EmbeddedLibrary, LoadsAnImageFromMemory) {
  const std::vector<unsigned char> image = ImageOf(test::ReadFile(test::TestClassesLibrary()));
  void* earlierState = nullptr;
  {
    const TEmbeddedLibrary earlier(image, "olm-test-classes");
    earlierState = earlier.Symbol("TestLiveObjects");
  }
  const TEmbeddedLibrary embedded(image, "olm-test-classes");
  EXPECT_NE(embedded.Symbol("DllGetClassObject"), nullptr);
  EXPECT_NE(embedded.Symbol("TestLiveObjects"), earlierState);
  const TDynamicLibrary fromFile(test::TestClassesLibrary());
  EXPECT_NE(embedded.Symbol("TestLiveObjects"), fromFile.Symbol("TestLiveObjects"));
  try {
    embedded.Symbol("NoSuchExport");
    FAIL() << "found";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchExport"), std::string::npos) << e.what();
  }
}

// What the loader refuses raises with the image's name and the loader's reason.
TEST(EmbeddedLibrary, RefusedImagesRaiseWithTheLoadersText) {
  const struct {
    const char* What;
    std::string Bytes;
  } cases[] = {
      {"not a library", "plain text, not a shared library"},
      {"empty", ""},
      {"an ELF header alone", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(57, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      TEmbeddedLibrary(ImageOf(c.Bytes), "olm-refused-image");
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("olm-refused-image: ")) << text;
      EXPECT_GT(text.size(), std::string("olm-refused-image: ").size()) << text;
    }
  }
}

}  // namespace
}  // namespace olm::platform
