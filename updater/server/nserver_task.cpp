// XML tasks: creation, arguments and the Exec family over the job runner.

#include "updater/server/nserver_task.h"

#include "common/strings.h"
#include "platform/exception.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_job.h"
#include "updater/server/server_error.h"

namespace olm {

namespace {

// The job result procedure of the interpreting Exec forms: the job's error (if
// any) goes with the job to `resultProc`; an error nobody handled then goes to
// the error handlers, which may ask for a redo or raise it.
TNServerJobResultProc InterpretingProc(TNServerTaskResultProc resultProc) {
  return [resultProc = std::move(resultProc)](const INServerJobPtr& job, bool& redo) {
    INServerErrorPtr error;
    GetJobError(job, error);
    if (resultProc) resultProc(job, error, redo);
    if (!redo && error && !error->GetHandled()) error->HandleError(job, redo, true);
  };
}

TNServerTaskResultProc DataProcAdapter(TNServerResultDataProc dataProc) {
  return [dataProc = std::move(dataProc)](const INServerJobPtr& job,
                                          const INServerErrorPtr& error, bool&) {
    if (dataProc) dataProc(job->GetResultData(), error);
  };
}

}  // namespace

INServerTaskPtr GetNServerTaskIntf(TNServer* server, int32_t procType, const std::string& name,
                                   const std::string& action) {
  TXMLNode doc;
  if (procType == kTaskProc) {
    doc = NewXMLRoot(UpperCaseAscii(name));
  } else if (procType == kReferenceProc) {
    doc = NewXMLRoot("REFERENCE");
    doc.SetAttribute("ref_name", name);
  } else {
    throw Exception(kInvalidProcTypeText);
  }
  if (!action.empty()) doc.SetAttribute("action", action);
  return std::make_shared<TNServerTask>(server, doc);
}

INServerTaskPtr GetNServerTaskIntf(int32_t procType, const std::string& name,
                                   const std::string& action) {
  return GetNServerTaskIntf(&DefaultServer(), procType, name, action);
}

INServerTaskPtr GetNServerTaskIntf(TNServer* server, TXMLNode doc) {
  return std::make_shared<TNServerTask>(server, std::move(doc));
}

INServerTaskPtr GetNServerTaskIntf(TXMLNode doc) {
  return GetNServerTaskIntf(&DefaultServer(), std::move(doc));
}

TNServerTask::TNServerTask(TNServer* server, TXMLNode doc)
    : FServer(server), FDoc(std::move(doc)) {}

TVariant TNServerTask::GetAttribute(const std::string& name) {
  return GetAttrDef(FDoc, name, TVariant());
}

void TNServerTask::SetAttribute(const std::string& name, const TVariant& value) {
  FDoc.SetAttribute(name, value.ToString());
}

TVariant TNServerTask::GetParam(const std::string& name) { return GetChildCDATA(FDoc, name); }

void TNServerTask::SetParam(const std::string& name, const TVariant& value) {
  SetChildCDATA(FDoc, name, value);
}

// The window flags are not acted on yet: no status window is shown for a job that
// still runs when Exec returns; its result still arrives through `resultProc`.
void TNServerTask::Exec(bool wait, int32_t flags, INServerJobPtr& job,
                        TNServerTaskResultProc resultProc) {
  Exec(wait, flags, job, InterpretingProc(std::move(resultProc)));
}

void TNServerTask::Exec(bool wait, int32_t flags, INServerJobPtr& job,
                        TNServerResultDataProc dataProc) {
  Exec(wait, flags, job, DataProcAdapter(std::move(dataProc)));
}

std::string TNServerTask::Exec(bool wait, int32_t flags) {
  std::string resultData;
  INServerJobPtr job;
  Exec(wait, flags, job,
       TNServerResultDataProc([&resultData](const std::string& data, const INServerErrorPtr&) {
         resultData = data;
       }));
  return resultData;
}

void TNServerTask::Exec(bool wait, int32_t flags, std::string& resultData) {
  resultData = Exec(wait, flags);
}

void TNServerTask::Exec(bool wait, TNServerTaskResultProc resultProc, INServerJobPtr& job) {
  Exec(wait, kExecDefaultFlags, job, std::move(resultProc));
}

void TNServerTask::Exec(bool wait, TNServerResultDataProc dataProc, INServerJobPtr& job) {
  Exec(wait, kExecDefaultFlags, job, std::move(dataProc));
}

void TNServerTask::Exec(bool wait, TNServerResultDataProc dataProc) {
  INServerJobPtr job;
  Exec(wait, kExecDefaultFlags, job, std::move(dataProc));
}

std::string TNServerTask::Exec() { return Exec(true, kExecDefaultFlags); }

void TNServerTask::Exec(std::string& resultText) { resultText = Exec(); }

void TNServerTask::Exec(TXMLNode& resultRoot) { resultRoot = ParseXMLRoot(Exec()); }

void TNServerTask::Exec(bool wait, int32_t /*flags*/, INServerJobPtr& job,
                        TNServerJobResultProc resultProc) {
  auto newJob = TNServerJob::Create(FServer, FDoc, TNServerJob::kSendFromCaller);
  job = newJob;
  newJob->Run(wait, std::move(resultProc));
}

}  // namespace olm
