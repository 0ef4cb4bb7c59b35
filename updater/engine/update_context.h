#pragma once
// What one run of the updater works with: the client folder, the update
// parameters, the application server's session, the user interface, the file
// operations and the command line. The program resolves them once at start-up and
// hands the context down (start-up sequence, controller, engines); nothing below
// reaches for a process-wide accessor. A test builds one of its own.
//
// Threads: main thread only. Everything the context refers to outlives it.

#include <string>

namespace olm {

class TCommandLine;
class TNServer;
class TUpdaterParams;
class IFileOps;
namespace ui {
class IUserInterface;
}

struct TUpdateContext {
  std::string ClientFolder;  // native, with a trailing delimiter
  TUpdaterParams& Params;
  TNServer& Server;  // the application server's session
  ui::IUserInterface& UI;
  IFileOps& Files;
  TCommandLine& CommandLine;  // the updater's own switches; the restart edits them
  bool ProgressAllowed = false;  // progress windows may be shown
};

// `folder` with one trailing delimiter, as TUpdateContext::ClientFolder keeps it.
std::string ClientFolderText(const std::string& folder);

}  // namespace olm
