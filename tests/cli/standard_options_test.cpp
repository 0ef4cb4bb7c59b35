// --help, --version and unknown "--" options of every program: the built programs
// run with HOME, XDG_* folders, TMPDIR and the registry folder of their own, which
// must stay empty (no boot log, no registry hive, no runtime folder or lock).

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace olm {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// ExitCode stays -1 when the program could not be forked or was ended by a signal, so a crash
// matches none of the expected codes.
struct TRunResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The folders a program may write to, each set through its environment variable.
const std::vector<std::pair<const char*, const char*>>& IsolatedFolders() {
  // SetUp creates these folders, Run passes them in the environment and Leftovers searches them,
  // so a new entry is covered by all three.
  static const std::vector<std::pair<const char*, const char*>> folders = {
      {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
      {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "runtime"},
      {"TMPDIR", "tmp"},           {"OLM_REGISTRY_DIR", "registry"}};
  return folders;
}

// Each test gets a fresh fixture with its own folders, while several Run calls within one test
// share them, so a later program sees what an earlier one wrote.
class StandardOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [variable, folder] : IsolatedFolders()) {
      fs::create_directories(FRoot / folder);
      // Sets mode 0700 whatever the umask is; a runtime folder is expected to be open to its owner
      // alone.
      fs::permissions(FRoot / folder, fs::perms::owner_all, fs::perm_options::replace);
    }
  }

  // Runs `program` with `args`, without a display, in the isolated folders.
  TRunResult Run(const std::string& program, const std::vector<std::string>& args) {
    // The captured output goes to a folder outside FRoot, or Leftovers would report it as
    // something the program wrote.
    const fs::path out = FOutput / "out";
    const fs::path err = FOutput / "err";
    // The environment is built from nothing, so settings of the person or machine running the
    // tests, such as a display, do not reach the program.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "OLM_UI=headless", "LANG=C.UTF-8"};
    for (const auto& [variable, folder] : IsolatedFolders())
      env.push_back(std::string(variable) + "=" + (FRoot / folder).string());
    const pid_t pid = fork();
    if (pid == 0) {
      const auto redirect = [](const fs::path& file, int flags, int target) {
        const int fd = open(file.c_str(), flags, 0600);
        // _exit ends the child without running the exit handlers or flushing the stream buffers it
        // inherited from the test process. Status 126 marks a failed redirection.
        if (fd < 0 || dup2(fd, target) < 0) _exit(126);
        close(fd);
      };
      redirect("/dev/null", O_RDONLY, 0);
      redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
      redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
      // argv and envp hold bare pointers into program, args and env, which all live until execve;
      // both arrays must end in a null pointer.
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      // Reached only when execve fails, for instance because the file is not executable; 127 then
      // shows up as an unexpected exit code.
      _exit(127);
    }
    TRunResult result;
    int status = 0;
    // The output is read after this wait, when the program has finished writing. The exit code is
    // taken only from a normal exit.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.ExitCode = WEXITSTATUS(status);
    result.Out = test::ReadFile(out);
    result.Err = test::ReadFile(err);
    return result;
  }

  // Everything that appeared in the isolated folders.
  std::vector<std::string> Leftovers() const {
    // The search starts inside each folder, so the folders made by SetUp are not reported, but
    // anything below them is, empty folders included.
    std::vector<std::string> found;
    for (const auto& [variable, folder] : IsolatedFolders())
      for (const auto& entry : fs::recursive_directory_iterator(FRoot / folder))
        found.push_back(entry.path().string());
    return found;
  }

  test::TTempDir FRoot;
  test::TTempDir FOutput;
};

// Name is also the first word the program must print for --version, so it has to match that output
// exactly.
struct TProgram {
  const char* Name;
  const char* Path;
  std::vector<std::string> HelpMentions;  // switches the help text must list
};

// The paths are macros supplied by the build, so the tests run the programs just built and not
// installed ones.
const std::vector<TProgram>& Programs() {
  static const std::vector<TProgram> programs = {
      {"updater",
       OLM_UPDATER_BIN,
       {"/UPDATEMODE", "/INI:FILE", "/PREFIX:", "/REGNAME:", "/INSTANCE", "/ROOTPROCESS:",
        "/UPDATESHAREPATH:", "--help", "--version"}},
      {"quill",
       OLM_QUILL_BIN,
       {"--http-port=N", "--https-port=N", "--certificate-folder=FOLDER", "--no-tray", "--make-certificate", "--version"}},
      {"olm-reg", OLM_REG_BIN, {"olm-reg query", "/t", "REG_MULTI_SZ", "/s SEPARATOR", "--version"}},
      {"olm-appserver", OLM_APPSERVER_BIN, {"--config FILE", "--port N", "--fault", "--version"}},
      {"olm-mkversion", OLM_MKVERSION_BIN, {"--file-version", "--out FILE", "--pe FILE", "--version"}},
  };
  return programs;
}

TEST_F(StandardOptionsTest, EveryProgramAnswersHelpVersionAndUnknownOptionsWithoutChangingAnything) {
  for (const TProgram& program : Programs()) {
    SCOPED_TRACE(program.Name);
    // ASSERT ends the whole test, since the runs below would mean nothing without the program.
    ASSERT_TRUE(fs::exists(program.Path)) << program.Path;

    const TRunResult help = Run(program.Path, {"--help"});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_EQ(help.Err, "");
    for (const std::string& mention : program.HelpMentions) EXPECT_THAT(help.Out, HasSubstr(mention));

    const TRunResult version = Run(program.Path, {"--version"});
    EXPECT_EQ(version.ExitCode, 0) << version.Err;
    EXPECT_EQ(version.Out, std::string(program.Name) + " " + OLM_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.Err, "");

    const TRunResult bogus = Run(program.Path, {"--bogus"});
    EXPECT_EQ(bogus.ExitCode, 2);
    EXPECT_EQ(bogus.Out, "");
    EXPECT_THAT(bogus.Err, HasSubstr("unknown option '--bogus'"));
    // One newline means the error is a single line, with no usage text after it.
    EXPECT_EQ(std::count(bogus.Err.begin(), bogus.Err.end(), '\n'), 1) << bogus.Err;

    // Checked once per program after its three runs, so the trace above names the first program
    // that wrote something.
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  }
}

TEST_F(StandardOptionsTest, TheUpdaterChecksOnlyDoubleDashOptionsAmongItsWindowsSwitches) {
  // The option stands last, which shows that the search goes past the slash switches before it.
  const TRunResult version = Run(OLM_UPDATER_BIN, {"/UPDATEMODE", "/PREFIX:x", "/CLIENTONLY", "--version"});
  EXPECT_EQ(version.ExitCode, 0) << version.Err;
  EXPECT_EQ(version.Out, std::string("updater ") + OLM_PROJECT_VERSION + "\n");

  const TRunResult bogus = Run(OLM_UPDATER_BIN, {"/UPDATEMODE", "/ROOTPROCESS:1", "--bogus=1"});
  EXPECT_EQ(bogus.ExitCode, 2);
  // The message quotes the argument whole, including "=1", not just the option's name.
  EXPECT_THAT(bogus.Err, HasSubstr("unknown option '--bogus=1'"));
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
}

TEST_F(StandardOptionsTest, KnownOptionsAndDataThatLookLikeOptionsStillReachThePrograms) {
  // A known option goes on to the program's own parser, which finds its value missing.
  const TRunResult port = Run(OLM_APPSERVER_BIN, {"--port=x"});
  // Status 1 comes from the program's own parser; an unknown option would have ended with 2, as in
  // the tests above.
  EXPECT_EQ(port.ExitCode, 1);
  EXPECT_THAT(port.Err, HasSubstr("--port: an integer is expected"));

  // The registry tool's data may begin with "--": only its first argument is an option.
  const TRunResult add = Run(OLM_REG_BIN, {"add", "HKCU\\x", "/v", "v", "/d", "--help", "/f"});
  EXPECT_EQ(add.ExitCode, 0) << add.Err;
  // A second process reads the value back from the registry folder both runs share, which shows
  // that "--help" was stored as data. There is no check for leftovers here, because the add is
  // meant to write.
  const TRunResult query = Run(OLM_REG_BIN, {"query", "HKCU\\x", "/v", "v"});
  EXPECT_THAT(query.Out, HasSubstr("REG_SZ    --help"));
}

}  // namespace
}  // namespace olm
