/*
 * Assembles the state that one server's handlers share and chooses the resource list it publishes.
 * That choice is made once, during construction.
 */
#include "standins/appserver/server_state.h"

namespace olm::appserver {

void TExtraFiles::Put(const std::string& name, std::string content) {
  std::lock_guard lock(FLock);
  FFiles[name] = std::move(content);
}

std::optional<std::string> TExtraFiles::Get(const std::string& name) const {
  std::lock_guard lock(FLock);
  const auto it = FFiles.find(name);
  if (it == FFiles.end()) return std::nullopt;
  return it->second;
}

std::vector<TResourceDef> EffectiveResources(const TServerConfig& config) {
  // The presence of the key alone decides, so this text wins over configured resources.
  const auto raw = config.Update.Attributes.find("client_resource_description");
  if (raw != config.Update.Attributes.end()) return ParseResourceList(raw->second);
  if (!config.Update.Resources.empty()) return config.Update.Resources;
  return BuiltInResources();
}

// Config is declared first and so is filled before the members built from it. The cache limit goes
// from megabytes to bytes: 256 << 20 is 268435456.
TServerState::TServerState(TServerConfig config)
    : Config(std::move(config)),
      Reference(Config.Update.ReferenceFolder, EffectiveResources(Config)),
      Sessions(Config.Sessions),
      Jobs(Config.Jobs),
      Log(Config.LogFile),
      Frames(Config.AnswerCacheMB << 20) {
  Faults.Replace(Config.Faults);
}

}  // namespace olm::appserver
