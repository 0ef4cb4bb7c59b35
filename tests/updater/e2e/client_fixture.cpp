/*
 * Gives a test a throwaway client folder and an in-process application server, and runs the real
 * updater as a separate process between them. The constructor lays out the folders and points the
 * environment at them; StartServer then publishes the reference folder and writes the connection
 * file the updater reads. Start spawns the updater with that environment and hands back an object
 * that owns the process until it is reaped. Results are read back from the folder tree, the boot
 * logs, the client's start log and the server's request log.
 */
#include "tests/updater/e2e/client_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "standins/appserver/server_config.h"

extern char** environ;

namespace olm::test {

namespace fs = std::filesystem;

TUpdaterRun::~TUpdaterRun() {
  // After Wait has reaped the child its pid may belong to another process, so neither the kill nor
  // the second waitpid may run.
  if (FReaped) return;
  ::kill(FPid, SIGKILL);
  int status = 0;
  ::waitpid(FPid, &status, 0);
}

int TUpdaterRun::Wait(std::chrono::seconds timeout) {
  const std::optional<platform::TProcessHandle> handle = platform::TProcessHandle::Open(FPid);
  // Without a handle the timeout does not apply, and the waitpid below blocks until the child
  // ends.
  if (handle && handle->Wait(timeout) == platform::TWaitResult::Timeout) {
    ADD_FAILURE() << "the updater did not end within " << timeout.count() << " s";
    ::kill(FPid, SIGKILL);
  }
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FReaped = true;
  // An exit code of 1 comes back as 1; death by SIGKILL (9) comes back as 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TRootProcess::TRootProcess() {
  int fds[2];
  // Close-on-exec: the updater started later must not hold the write end.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  FPid = ::fork();
  // The child closes its own copy of the write end, otherwise its read would never see end of
  // file. It leaves through _exit so that the test program's exit handlers don't run twice.
  if (FPid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[1]);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  FWrite = fds[1];
}

TRootProcess::~TRootProcess() {
  // The write end must be closed before waitpid, or the child would never end and the wait would
  // hang.
  Release();
  int status = 0;
  ::waitpid(FPid, &status, 0);
}

void TRootProcess::Release() {
  if (FWrite >= 0) ::close(FWrite);
  // The -1 makes a second call harmless, as when a test releases the process and the destructor
  // does so again.
  FWrite = -1;
}

TClientFixture::TClientFixture()
    : FClient(FRoot.Path() / "client"), FReference(FRoot.Path() / "reference") {
  fs::create_directories(FClient);
  fs::create_directories(FReference);
  fs::copy_file(OLM_UPDATER_BIN, FClient / "updater");
  fs::copy_file(OLM_CLIENTSHELL_BIN, FClient / "ClientShell.exe");
  // Every test has its own boot log, registry and client record.
  FEnv.push_back(std::make_unique<TScopedEnv>("OLM_CLIENTSHELL_LOG",
                                              (FRoot.Path() / "clientshell.log").string()));
  FEnv.push_back(std::make_unique<TScopedEnv>("XDG_DATA_HOME", (FRoot.Path() / "data").string()));
  FEnv.push_back(std::make_unique<TScopedEnv>("XDG_CACHE_HOME", (FRoot.Path() / "cache").string()));
  FEnv.push_back(
      std::make_unique<TScopedEnv>("OLM_REGISTRY_DIR", (FRoot.Path() / "registry").string()));
}

void TClientFixture::StartServer(const nlohmann::json& config) {
  nlohmann::json full = {
      {"update",
       {{"reference_folder", FReference.string()},
        {"resources",
         {{{"name", "CLIENT"},
           {"caption", "Клиентское приложение"},
           {"required", true},
           {"masks", {"ClientShell.exe", "*.bpl", "Reports\\*.rpt"}}},
          {{"name", "UPDATER"},
           {"caption", "Обновление"},
           {"required", true},
           {"masks", {"updater"}}}}},
        {"attributes", {{"client_update_type_default", "2"}}}}}};
  // A merge patch works from the top level: {"faults": [...]} is added beside "update", nested
  // objects merge key by key, but an array such as "resources" is replaced whole.
  full.merge_patch(config);
  FServer = std::make_unique<appserver::TAppServer>(appserver::ParseServerConfig(full));
  FServer->Start();
  WriteFile(FClient / "Olm2Clnt.ini",
            "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + FServer->Url() + "\r\n");
}

std::vector<std::string> TClientFixture::TaskActions() const {
  std::vector<std::string> actions;
  for (const auto& record : FServer->State().Log.Records()) {
    // Records without a task name are left out.
    if (record.value("task_name", std::string()).empty()) continue;
    actions.push_back(record["task_name"].get<std::string>() + "/" +
                      record.value("action", std::string()));
  }
  return actions;
}

void TClientFixture::WriteTree(const fs::path& root, const TFileTree& files) const {
  for (const auto& [name, content] : files) {
    fs::create_directories((root / name).parent_path());
    WriteFile(root / name, content);
  }
}

TFileTree TClientFixture::ReadTree(const fs::path& root, bool withStaged) const {
  TFileTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    // Names are relative to the root, so only the top-level copies are skipped; "Reports/updater"
    // would be kept.
    if (name == "updater" || name == "ClientShell.exe" || name == "Olm2Clnt.ini") continue;
    const bool staged = name.ends_with(".~new") || name.ends_with(".~del");
    if (staged && !withStaged) continue;
    tree[name] = ReadFile(entry.path());
  }
  return tree;
}

std::unique_ptr<TUpdaterRun> TClientFixture::Start(const std::vector<std::string>& args) const {
  const std::string program = (FClient / "updater").string();
  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which both outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return std::make_unique<TUpdaterRun>(pid);
}

// Every boot log of the folder ("/PREFIX:" switches give logs of their own).
std::string TClientFixture::BootLog() const {
  const char* data = std::getenv("XDG_DATA_HOME");
  const fs::path folder = fs::path(data ? data : ".") / "ClientUpdater/ClientLog";
  std::string text;
  std::error_code ec;
  // A missing folder sets `ec` and yields no entries, so the text stays empty instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, ec)) text += ReadFile(entry.path());
  return text;
}

std::vector<std::string> TClientFixture::ClientStartsNow() const {
  std::vector<std::string> lines;
  std::ifstream in(FRoot.Path() / "clientshell.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> TClientFixture::ClientStarts(size_t count) const {
  // A timeout is not reported here: the caller gets the lines present, possibly fewer than
  // `count`.
  WaitFor([&] { return ClientStartsNow().size() >= count; });
  return ClientStartsNow();
}

}  // namespace olm::test
