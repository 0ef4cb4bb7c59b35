#pragma once
// Configuration of the stand-in server: a JSON file, adjusted by command-line
// flags (cli_options.h). Every member has a default, so an empty object (or no
// file at all) gives a working server with the anonymous user "nobody".

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/appserver/dataset.h"
#include "standins/appserver/fault_injector.h"

namespace olm::appserver {

struct TSessionConfig {
  std::map<std::string, std::string> Users = {{"nobody", ""}};  // login -> password
  std::map<std::string, std::string> CertUsers;  // certificate serial -> login
  std::vector<std::string> Existing;  // logins / fingerprints with a session elsewhere
  bool CanOverwrite = true;
  bool Require = true;  // calls other than login need an open session
  int64_t FirstId = 4294967297;  // above 32 bits, so truncation shows
};

// One component of the client: what "compare_files" publishes for its name.
struct TResourceDef {
  std::string Name;
  std::string Caption;
  bool Required = true;
  std::vector<std::string> Masks;  // relative masks with "\" between levels
};

struct TUpdateConfig {
  std::filesystem::path ReferenceFolder;
  std::vector<TResourceDef> Resources;  // empty: the client's built-in list
  // Attributes of the "get_resource_description" answer, sent as given;
  // "client_resource_description" among them overrides the one built from
  // Resources.
  std::map<std::string, std::string> Attributes;
  std::string UpdaterParams;     // text of the "client_updater_params" child; empty: none
  bool LeadingBackslash = false; // "FILE" names written as "\name"
  bool CompareTime = false;      // also copy when the times differ by more than 2 s
  int64_t PieceSize = 0;         // largest "get_file" piece; 0: the client's max_size
};

struct TJobConfig {
  // Tasks that "job_process" answers with "job started:": "NAME", "NAME/action"
  // or "*" (names and actions without regard to case).
  std::vector<std::string> Background;
  int Polls = 3;  // status polls until a job is complete (its global work amount)
};

struct TServerConfig {
  int Port = 0;  // 0: an ephemeral port
  int CorbaPort = -1;  // the CORBA face's port; 0: an ephemeral one; -1: no CORBA face
  std::filesystem::path LogFile;
  int Threads = 16;
  bool CheckTrustCode = true;
  size_t CompressThreshold = 8192;  // answers longer than this are framed on request
  size_t AnswerCacheMB = 256;  // compressed pieces of reference files kept in memory; 0: none
  TSessionConfig Sessions;
  TUpdateConfig Update;
  TJobConfig Jobs;
  std::map<std::string, TDataSet> DataSets = {{"BUDGETS", BuiltInDataSet()}};
  std::vector<TFaultRule> Faults;
};

// Raises EConvertError naming the member at fault.
TServerConfig ParseServerConfig(const nlohmann::json& json);
// Reads and parses a file; raises EOSError when it cannot be read.
TServerConfig LoadServerConfig(const std::filesystem::path& file);

TSessionConfig ParseSessionConfig(const nlohmann::json& json, TSessionConfig base);
TJobConfig ParseJobConfig(const nlohmann::json& json, TJobConfig base);

// The client's built-in resource list (with "ClientShell.exe" as the client program).
std::vector<TResourceDef> BuiltInResources();

}  // namespace olm::appserver
