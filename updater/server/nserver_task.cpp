// XML tasks: creation, arguments and the Exec family over the job runner.

#include "updater/server/nserver_task.h"

#include "common/strings.h"
#include "platform/exception.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_job.h"
#include "updater/server/server_error.h"
#include "updater/ui/status_form.h"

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

// Bits 64 and 128 of the execution flags are the window's button flags.
uint32_t StatusFormFlags(int32_t execFlags) {
  uint32_t flags = 0;
  if (execFlags & kExecCancelButton) flags |= ui::kStatusCancelButton;
  if (execFlags & kExecBackgroundButton) flags |= ui::kStatusBackgroundButton;
  return flags;
}

// The job's progress on the window, once it exists.
TNServerJobStatusProc StatusWindowProc(std::shared_ptr<ui::IStatusFormPtr> window) {
  return [window = std::move(window)](const TNServerJobStatus& status) {
    const ui::IStatusFormPtr form = *window;
    if (!form) return;
    form->SetInfo(status.globalTaskName);
    form->SetProgressMode(status.globalWorkAmount > 1);
    if (form->GetProgressMode()) {
      form->SetMax(status.globalWorkAmount);
      form->SetPosition(status.globalCompletionStatus);
    }
  };
}

// Hides the window while `resultProc` handles the result; shows it again for a
// redo, closes it otherwise.
TNServerJobResultProc WindowedResultProc(std::shared_ptr<ui::IStatusFormPtr> window,
                                         TNServerJobResultProc resultProc) {
  return [window = std::move(window), resultProc = std::move(resultProc)](
             const INServerJobPtr& job, bool& redo) {
    const ui::IStatusFormPtr form = *window;
    if (form) form->Hide();
    if (resultProc) resultProc(job, redo);
    if (!form) return;
    if (redo)
      form->Show();
    else
      form->Close();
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

void TNServerTask::Exec(bool wait, int32_t flags, INServerJobPtr& job,
                        TNServerTaskResultProc resultProc) {
  Exec(wait, flags, job, InterpretingProc(std::move(resultProc)));
}

void TNServerTask::Exec(bool wait, int32_t flags, INServerJobPtr& job,
                        TNServerResultDataProc dataProc) {
  Exec(wait, flags, job, DataProcAdapter(std::move(dataProc)));
}

std::string TNServerTask::Exec(bool wait, int32_t flags) {
  INServerJobPtr job;
  bool answered = false;
  Exec(wait, flags, job,
       TNServerResultDataProc([&answered](const std::string&, const INServerErrorPtr&) { answered = true; }));
  // The text the last call was given, taken from the finished job rather than
  // copied: file pieces come through here.
  return answered && job ? job->TakeResultData() : std::string();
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

// The core of every Exec form. A job still running when ExecJob returns gets a
// status window when the flags ask for one; the window shows the job's progress,
// is hidden while the result is handled and closed afterwards (shown again for a
// redo).
void TNServerTask::Exec(bool wait, int32_t flags, INServerJobPtr& job,
                        TNServerJobResultProc resultProc) {
  auto window = std::make_shared<ui::IStatusFormPtr>();
  FServer->ExecJob(FDoc, wait, WindowedResultProc(window, std::move(resultProc)), job);
  if (!job->IsRunning() || !(flags & kExecShowStatus)) return;

  job->SetStatusProc(StatusWindowProc(window));
  *window = ui::NewStatusForm(StatusFormFlags(flags));
  const ui::IStatusFormPtr shown = *window;
  if (flags & kExecModalStatus) {
    if (shown->ShowModal() == ui::kStatusResultCancel) job->Cancel();
  } else {
    shown->Show();
  }
}

std::string ExecXMLTask(const std::string& text) {
  return GetNServerTaskIntf(ParseXMLRoot(text))->Exec();
}

}  // namespace olm
