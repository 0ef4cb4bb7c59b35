#pragma once
// "CLIENTUPDATE": get_resource_description (the update parameters),
// compare_files (the client's manifest against the reference folder) and
// get_file (one Base64 piece of a published file).

#include <cstdint>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "standins/appserver/crc_cache.h"
#include "standins/appserver/server_state.h"
#include "standins/appserver/task_handler.h"

namespace olm::appserver {

// A piece of a published file, or of a file served from memory.
struct TPiece {
  std::string Bytes;
  uint64_t Size = 0;  // of the whole file
  TDateTime Time;
};

class TClientUpdateTasks : public ITaskHandler {
 public:
  explicit TClientUpdateTasks(TServerState& state) : FState(state) {}
  TXMLNode Run(const TXMLNode& task, const TTaskCall& call) override;
  // "get_file" answers are written as text; the others build their document.
  std::optional<std::string> RunToText(const TXMLNode& task, const TTaskCall& call) override;
  bool NeedsSession(const std::string&) const override { return true; }

 private:
  TXMLNode ResourceDescription(const TXMLNode& task) const;
  TXMLNode CompareFiles(const TXMLNode& task) const;
  TXMLNode GetFile(const TXMLNode& task) const;
  std::string GetFileText(const TXMLNode& task) const;
  // The piece a "get_file" task asks for, from its offset on; raises the task's
  // error for a bad offset, a missing file or an offset past the end.
  TPiece RequestedPiece(const TXMLNode& task, uint64_t& start) const;
  TPiece ReadPiece(const std::string& name, uint64_t offset, uint64_t limit) const;

  TServerState& FState;
  mutable TCrcCache FCrcs;  // of the published files, while they are unchanged
};

// "\r" and "\n" written out as the five-character texts "&#13;" and "&#10;", the
// way the resource list travels inside its attribute.
std::string WriteOutLineBreaks(std::string_view text);

}  // namespace olm::appserver
