#pragma once
// XML tasks bound to a session (INServerTask) and their execution through jobs.

#include <cstdint>
#include <memory>
#include <string>

#include "common/variant.h"
#include "common/xml_node.h"
#include "updater/server/server_job.h"

namespace olm {

// Task kinds of GetNServerTaskIntf.
inline constexpr int32_t kTaskProc = 1;       // element: the name in upper case
inline constexpr int32_t kReferenceProc = 2;  // element REFERENCE with ref_name
inline constexpr char kInvalidProcTypeText[] = "GetNServerTaskIntf: Invalid ProcType!";

// A new task element in a document of its own, with "action" when not empty. Any
// other kind raises kInvalidProcTypeText. `server` is not owned and must outlive
// the task; the forms without it use DefaultServer() (main thread only).
INServerTaskPtr GetNServerTaskIntf(TNServer* server, int32_t procType, const std::string& name,
                                   const std::string& action);
INServerTaskPtr GetNServerTaskIntf(int32_t procType, const std::string& name,
                                   const std::string& action);
// Wraps an existing task element.
INServerTaskPtr GetNServerTaskIntf(TNServer* server, TXMLNode doc);
INServerTaskPtr GetNServerTaskIntf(TXMLNode doc);

// Parses `text` as a task element, runs it on DefaultServer() waiting for the
// result (server errors go through the error handlers) and returns the result text.
std::string ExecXMLTask(const std::string& text);

// Main thread only; shared ownership.
class TNServerTask final : public INServerTask {
 public:
  TNServerTask(TNServer* server, TXMLNode doc);

  TNServer* GetServer() override { return FServer; }
  TXMLNode GetDoc() override { return FDoc; }
  std::string GetXML() override { return FDoc.Xml(); }
  TVariant GetAttribute(const std::string& name) override;
  void SetAttribute(const std::string& name, const TVariant& value) override;
  TVariant GetParam(const std::string& name) override;
  void SetParam(const std::string& name, const TVariant& value) override;

  void Exec(bool wait, int32_t flags, INServerJobPtr& job,
            TNServerTaskResultProc resultProc) override;
  void Exec(bool wait, int32_t flags, INServerJobPtr& job,
            TNServerResultDataProc dataProc) override;
  std::string Exec(bool wait, int32_t flags) override;
  void Exec(bool wait, int32_t flags, std::string& resultData) override;
  void Exec(bool wait, TNServerTaskResultProc resultProc, INServerJobPtr& job) override;
  void Exec(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) override;
  void Exec(bool wait, TNServerResultDataProc dataProc) override;
  std::string Exec() override;
  void Exec(std::string& resultText) override;
  void Exec(TXMLNode& resultRoot) override;
  void Exec(bool wait, int32_t flags, INServerJobPtr& job,
            TNServerJobResultProc resultProc) override;

 private:
  TNServer* FServer;
  TXMLNode FDoc;
};

}  // namespace olm
