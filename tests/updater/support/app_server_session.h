#pragma once
// A stand-in application server run inside the test process, and a session of the
// updater's server library opened on it over HTTP: the fixture of every test that
// talks to a real server without starting programs.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/ini_file.h"
#include "standins/appserver/app_server.h"
#include "standins/appserver/server_config.h"
#include "updater/server/nserver.h"

namespace olm::test {

class TAppServerSession {
 public:
  // `session` (not owned) outlives this object.
  explicit TAppServerSession(TNServer& session) : FSession(session) {}
  ~TAppServerSession() { FSession.Done(); }  // before the server stops
  TAppServerSession(const TAppServerSession&) = delete;
  TAppServerSession& operator=(const TAppServerSession&) = delete;

  // Starts a server with `config` (replacing one started before) and initialises
  // the session on it, opened anonymously when `open`.
  void Start(const nlohmann::json& config, bool open = true) {
    // The old session's kept-alive connections would hold the old server's stop up.
    FSession.Done();
    FServer.reset();
    FServer = std::make_unique<appserver::TAppServer>(appserver::ParseServerConfig(config));
    FServer->Start();
    TIniFile ini;
    ini.LoadFromText(ConnectionText());
    FSession.Init(&ini);
    if (open) FSession.OpenNoBody();
  }

  // The connection file's text that reaches the server.
  std::string ConnectionText() const {
    return "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + FServer->Url() + "\n";
  }
  appserver::TAppServer& Server() { return *FServer; }
  TNServer& Session() { return FSession; }

 private:
  TNServer& FSession;
  std::unique_ptr<appserver::TAppServer> FServer;
};

}  // namespace olm::test
