#pragma once
// A client folder with the real updater, the stand-in client program and a
// connection file, a reference folder published by the stand-in server in this
// process, and a way to run the updater and read what it did.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/appserver/app_server.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace olm::test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}


// A started updater process.
class TUpdaterRun {
 public:
  explicit TUpdaterRun(pid_t pid) : FPid(pid) {}
  ~TUpdaterRun();
  TUpdaterRun(const TUpdaterRun&) = delete;
  TUpdaterRun& operator=(const TUpdaterRun&) = delete;

  pid_t Pid() const { return FPid; }
  // The exit status (128 + signal for a killed process); fails the test and kills
  // the process when it has not ended within `timeout`.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  pid_t FPid;
  bool FReaped = false;
};

// A child of the test that runs until Release (its standard input closes): a
// client process for "/ROOTPROCESS".
class TRootProcess {
 public:
  TRootProcess();
  ~TRootProcess();
  TRootProcess(const TRootProcess&) = delete;
  TRootProcess& operator=(const TRootProcess&) = delete;
  void Release();
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FWrite = -1;
};

class TClientFixture {
 public:
  TClientFixture();

  const std::filesystem::path& Client() const { return FClient; }
  const std::filesystem::path& Reference() const { return FReference; }
  std::filesystem::path Root() const { return FRoot.Path(); }

  // Starts the stand-in server publishing Reference() with `update` merged into
  // the default update section (resource CLIENT required, server kind 2), and
  // writes the connection file for it.
  void StartServer(const nlohmann::json& config = nlohmann::json::object());
  appserver::TAppServer& Server() { return *FServer; }
  // The methods and task actions the server saw, e.g. "CLIENTUPDATE/get_file".
  std::vector<std::string> TaskActions() const;

  void WriteTree(const std::filesystem::path& root, const TFileTree& files) const;
  // Every regular file below `root` except the updater's own files and staged
  // leftovers when `withStaged` is false.
  TFileTree ReadTree(const std::filesystem::path& root, bool withStaged = false) const;

  // Starts the updater of the client folder with `args`.
  std::unique_ptr<TUpdaterRun> Start(const std::vector<std::string>& args) const;
  int RunUpdater(const std::vector<std::string>& args) const { return Start(args)->Wait(); }

  std::string BootLog() const;
  // The argument lines the stand-in client was started with, waiting up to 30 s
  // for `count` of them.
  std::vector<std::string> ClientStarts(size_t count = 1) const;
  std::vector<std::string> ClientStartsNow() const;

 private:
  TTempDir FRoot;
  std::filesystem::path FClient, FReference;
  std::unique_ptr<appserver::TAppServer> FServer;
  std::vector<std::unique_ptr<TScopedEnv>> FEnv;
};

// Waits (polling) until `done` or the deadline; returns done().
template <typename TDone>
bool WaitFor(TDone done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return PollUntil(done, timeout);
}

}  // namespace olm::test
