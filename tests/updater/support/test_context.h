#pragma once
// An update context of a test's own: its client folder, fresh parameters (the
// built-in resource list), a session that is not open, the given user interface,
// the given file operations (the real ones unless a test passes a double) and an
// empty command line. Nothing process-wide is replaced, so nothing needs restoring.

#include <deque>
#include <filesystem>

#include "common/command_line.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_context.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"
#include "updater/ui/ui_port.h"

namespace olm::test {

struct TTestUpdateContext {
  TTestUpdateContext(const std::filesystem::path& clientFolder, ui::IUserInterface& ui,
                     IFileOps& files = RealFileOps())
      : Context{ClientFolderText(clientFolder.string()), Params, Server, ui, files, CommandLine} {}
  TTestUpdateContext(const TTestUpdateContext&) = delete;
  TTestUpdateContext& operator=(const TTestUpdateContext&) = delete;

  // The same context with other file operations (a double that fails on cue); it
  // lives as long as this object, so engines made on it may outlive the call.
  const TUpdateContext& WithFiles(IFileOps& files) {
    return FVariants.emplace_back(TUpdateContext{Context.ClientFolder, Context.Params,
                                                 Context.Server, Context.UI, files,
                                                 Context.CommandLine, Context.ProgressAllowed});
  }

  TUpdaterParams Params;
  TNServer Server;
  TCommandLine CommandLine;
  TUpdateContext Context;

 private:
  std::deque<TUpdateContext> FVariants;
};

}  // namespace olm::test
