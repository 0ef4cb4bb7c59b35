// The program olm-appserver itself: started with a configuration file and flags,
// it prints the port it listens on, serves, logs calls to its file, and ends on
// SIGTERM.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/password_digest.h"
#include "tests/standins/appserver/server_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace olm::appserver::test {
namespace {

// A child process whose standard output we read line by line.
class TChild {
 public:
  explicit TChild(std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output and the read end is closed. The
    // parent closes its own copy of the write end after the spawn; while that stayed open, reading
    // would never reach end of file, even with the child gone.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // These pointers lead into the strings of args, which live until the constructor returns, and
    // posix_spawn needs the list to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    FOut = fdopen(pipeFds[0], "r");
  }
  ~TChild() {
    // Terminate sets FPid to -1 once the child is reaped, because the system may give that number
    // to another process, which must not be killed here.
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
  }

  std::string ReadLine() {
    char line[256] = {};
    // The newline stays in the returned line. At end of file the result is an empty string.
    return fgets(line, sizeof line, FOut) ? std::string(line) : std::string();
  }
  // Sends SIGTERM and returns the exit status.
  int Terminate() {
    // A child that has already exited keeps its process entry until waitpid, so the signal changes
    // nothing and its own exit status is still returned. A child ended by a signal gives -1.
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
};

TEST(ProgramTest, StartsFromConfigurationPrintsItsPortAndLogsCalls) {
  olm::test::TTempDir dir;
  olm::test::WriteFile(dir / "config.json", R"({"sessions": {"users": {"ivanov": "secret"}},
                                               "faults": [{"kind": "olm", "request": 2}]})");
  TChild child({OLM_APPSERVER_PROGRAM, "--config", (dir / "config.json").string(), "--port", "0",
                "--log", (dir / "calls.jsonl").string()});
  const std::string line = child.ReadLine();
  ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
  const int port = std::stoi(line.substr(23));

  httplib::Client client("127.0.0.1", port);
  const TTask login{"SESSIONPROVIDER", {{"action", "login"}, {"LOGIN", "ivanov"}, {"PASSWORD", PasswordDigest("secret")}}};
  for (int call = 1; call <= 2; ++call) {
    // The configured fault names request 2: the first login is answered normally and the same
    // login sent again gets the "OLM-" error.
    const httplib::Result result = client.Post(
        "/", FormEncode({{"method", "job_process"}, {"sessionid", "0"}, {"task", login.Xml()}}),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body.rfind(call == 1 ? "<SESSIONPROVIDER" : "OLM-", 0), 0u) << result->body;
  }
  // The log is read after the program has ended, so that both lines are complete in the file.
  EXPECT_EQ(child.Terminate(), 0);

  std::ifstream log(dir / "calls.jsonl");
  std::string first, second, third;
  ASSERT_TRUE(std::getline(log, first) && std::getline(log, second));
  EXPECT_FALSE(std::getline(log, third));
  EXPECT_EQ(nlohmann::json::parse(first)["seq"], 1);
  EXPECT_EQ(nlohmann::json::parse(second)["answer"].get<std::string>().rfind("OLM-", 0), 0u);
  EXPECT_EQ(first.find(PasswordDigest("secret")), std::string::npos) << "no password digest in the log";
}

// An unknown option is a usage error, as for every program of the project.
TEST(ProgramTest, BadArgumentsEndWithStatusTwo) {
  TChild child({OLM_APPSERVER_PROGRAM, "--no-such-flag"});
  // An empty line here means end of file: the program closed its output without printing a port,
  // and Terminate then collects the status it chose itself.
  EXPECT_EQ(child.ReadLine(), "");
  EXPECT_EQ(child.Terminate(), 2);
}

}  // namespace
}  // namespace olm::appserver::test
