// Entry of every test program: HOME, the XDG folders and the registry hives are
// moved into a private folder, so no test reads or writes the real user's files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace olm::test {

namespace {
std::filesystem::path gHome;
}

const std::filesystem::path& IsolatedHome() { return gHome; }

class TIsolatedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gHome = MakeUniqueFolder("olm-home-");
    auto set = [](const char* name, const std::filesystem::path& p) {
      std::filesystem::create_directories(p);
      SetEnv(name, p.string());
    };
    set("HOME", gHome);
    set("XDG_CONFIG_HOME", gHome / ".config");
    set("XDG_DATA_HOME", gHome / ".local/share");
    set("XDG_CACHE_HOME", gHome / ".cache");
    set("XDG_RUNTIME_DIR", gHome / "run");
    std::filesystem::permissions(gHome / "run", std::filesystem::perms::owner_all);
    set("OLM_REGISTRY_DIR", gHome / "registry");
    SetEnv("OLM_UI", "headless");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(gHome, ec);
  }
};

}  // namespace olm::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new olm::test::TIsolatedEnvironment);
  return RUN_ALL_TESTS();
}
