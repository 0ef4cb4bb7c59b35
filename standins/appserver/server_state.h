#pragma once
// Everything one running server shares between its handlers: the configuration
// it started with, the stores that change while it runs, and the request log.
//
// Threads: Config and Reference are read-only; every other member locks itself.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "standins/appserver/fault_injector.h"
#include "standins/appserver/frame_cache.h"
#include "standins/appserver/job_store.h"
#include "standins/appserver/reference_folder.h"
#include "standins/appserver/request_log.h"
#include "standins/appserver/server_config.h"
#include "standins/appserver/session_store.h"

namespace olm::appserver {

// Files that "get_file" serves from memory: the contents of the "copy" items that
// a fault switch adds, so that no such name ever reaches the file system here.
class TExtraFiles {
 public:
  void Put(const std::string& name, std::string content);
  std::optional<std::string> Get(const std::string& name) const;

 private:
  mutable std::mutex FLock;
  std::map<std::string, std::string> FFiles;
};

struct TServerState {
  // Raises when the log file cannot be opened or the resource list is not XML.
  explicit TServerState(TServerConfig config);

  const TServerConfig Config;
  const TReferenceFolder Reference;
  TSessionStore Sessions;
  TJobStore Jobs;
  TFaultInjector Faults;
  TRequestLog Log;
  TExtraFiles ExtraFiles;
  TFrameCache Frames;
};

// The resource list that "compare_files" works with: the configured
// "client_resource_description" text, else the configured resources, else the
// client's built-in list.
std::vector<TResourceDef> EffectiveResources(const TServerConfig& config);

}  // namespace olm::appserver
