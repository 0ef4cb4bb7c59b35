#pragma once
// Runs XML tasks: checks the trust code, picks the handler by the element's name,
// applies the fault switches of the result and shape stages, and answers a "TASK"
// bundle item by item ("completed", and "errStr" for the item that failed; the
// items after it are not run). Every failure becomes an error result text.
//
// Threads: Run may be called from any number of threads at once.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/xml_node.h"
#include "standins/appserver/dataset_tasks.h"
#include "standins/appserver/server_state.h"
#include "standins/appserver/task_handler.h"

namespace olm::appserver {

// A task as received: its element, or why there is none.
struct TParsedTask {
  TXMLNode Root;
  std::string Name;
  std::string Action;
  bool ZipResult = false;  // zip_result="1"
  std::string Error;       // empty when Root is set
};

TParsedTask ParseTask(std::string_view text);

// MD5 (lower-case hex) of the element name followed by the values of "action",
// "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID" and "ref_name".
std::string TrustCode(const TXMLNode& task);

class TTaskRunner {
 public:
  explicit TTaskRunner(TServerState& state);

  // The result text for the task: a result document, an "error:" result or an
  // "OLM-" text. Never raises.
  std::string Run(const TParsedTask& task, const TTaskCall& call);
  const TDataSetTasks& DataSets() const { return *FDataSets; }

 private:
  std::string RunChecked(const TParsedTask& task, const TTaskCall& call);
  TXMLNode RunOne(const TXMLNode& task, const TTaskCall& call,
                  const std::vector<TIgnoreRequest>& ignored);
  // RunOne's result as text; written by the handler itself where it can and no
  // fault switch of the shape stage could change the document.
  std::string RunOneText(const TXMLNode& task, const TTaskCall& call,
                         const std::vector<TIgnoreRequest>& ignored);
  // The checks before a single task runs; raises the fault answer of the result
  // stage. Returns the task's handler.
  ITaskHandler& Prepare(const TXMLNode& task, const TTaskCall& call, const TFaultContext& context);
  // The handler's document with the fault switches of the shape stage applied.
  TXMLNode RunShaped(ITaskHandler& handler, const TXMLNode& task, const TTaskCall& call,
                     const TFaultContext& context);
  TXMLNode RunBundle(const TXMLNode& bundle, const TTaskCall& call,
                     const std::vector<TIgnoreRequest>& ignored);
  ITaskHandler& HandlerFor(const TXMLNode& task) const;
  void CheckSession(const TXMLNode& task, ITaskHandler& handler, const TTaskCall& call) const;
  void Shape(const TFaultRule& rule, const TXMLNode& result);

  TServerState& FState;
  std::shared_ptr<TDataSetTasks> FDataSets;
  std::map<std::string, std::shared_ptr<ITaskHandler>> FHandlers;  // by upper-case name
};

}  // namespace olm::appserver
