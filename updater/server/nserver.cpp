/*
 * Holds the state of one session and passes calls on to its transport, HTTP or CORBA. A transport
 * must be set first, since the job calls raise without one; they do not ask for an open session.
 * Closing sends a logout task over that transport and then disconnects, even when the logout
 * failed. ProcessJob looks among the answers sent ahead before it goes to the server. The
 * process-wide session at the end can be swapped for another and put back.
 */
#include "updater/server/nserver.h"

#include <atomic>
#include <utility>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/strings.h"
#include "platform/exception.h"
#include "updater/server/connection/connection_params.h"
#include "updater/server/corba/corba_intf.h"
#include "updater/server/http/http_connection.h"
#include "updater/server/nserver_job.h"
#include "updater/server/server_error.h"

namespace olm {

namespace {

constexpr char kServerSection[] = "SERVER";

// A SERVER key of `iniFile`, or of the merged parameters when it is null.
std::string ServerValue(const TIniFile* iniFile, std::string_view key) {
  if (iniFile != nullptr) return iniFile->ReadString(kServerSection, key, "");
  return GetConnectionParam(key);
}

// The flag rule of the connection file: absent or empty is true, otherwise only
// "TRUE" (any case) is true.
bool ServerFlag(const TIniFile* iniFile, std::string_view key) {
  const std::string value = ServerValue(iniFile, key);
  return value.empty() || SameText(value, "TRUE");
}

INServerConnectionPtr NewTransport(const TIniFile* iniFile) {
  if (TNServer::GetServerMode(iniFile) != kHttpConnectionMode) {
    // Any other mode goes through the server-interface library.
    if (iniFile != nullptr) return std::make_shared<TCorbaIntf>(*iniFile);
    return std::make_shared<TCorbaIntf>();
  }
  if (iniFile != nullptr) return std::make_shared<TfxHTTPConnection>(*iniFile);
  return std::make_shared<TfxHTTPConnection>(*ConnectionParams());
}

int32_t StatusInt(const TXMLNode& status, std::string_view name) {
  return VarToIntDef(GetAttrDef(status, name, TVariant()));
}

// The status of a server job from either wire form of the transport.
TNServerJobStatus DecodeJobStatus(const TVariant& data) {
  TNServerJobStatus result;
  if (data.IsArray()) {
    const TVariantArray& values = data.AsArray();
    // Fewer than six values raise before any is read; values past the sixth are ignored.
    if (values.size() < 6) throw EConvertError("Job status: six values expected");
    result.globalWorkAmount = VarToIntDef(values[0]);
    result.globalCompletionStatus = VarToIntDef(values[1]);
    result.globalTaskName = values[2].ToString();
    result.localWorkAmount = VarToIntDef(values[3]);
    result.localCompletionStatus = VarToIntDef(values[4]);
    result.localTaskName = values[5].ToString();
    return result;
  }
  const std::string text = data.ToString();
  INServerErrorPtr error;
  // Tested before the text is read as a status, so that the caller gets the server's own error.
  if (ParseServerError(text, error)) error->RaiseException();
  const TXMLNode status = GetRequiredChild(ParseXMLRoot(text), "status");
  result.globalWorkAmount = StatusInt(status, "global_work_amount");
  result.globalCompletionStatus = StatusInt(status, "global_completion_status");
  result.globalTaskName = GetAttrDef(status, "global_task_name", TVariant()).ToString();
  result.localWorkAmount = StatusInt(status, "local_work_amount");
  result.localCompletionStatus = StatusInt(status, "local_completion_status");
  result.localTaskName = GetAttrDef(status, "local_task_name", TVariant()).ToString();
  return result;
}

}  // namespace

TNServer::TNServer() = default;

TNServer::~TNServer() { Done(); }

std::string TNServer::GetServerMode(const TIniFile* iniFile) {
  return UpperCaseAscii(ServerValue(iniFile, "ServerMode"));
}

void TNServer::Init(const TIniFile* iniFile) {
  // The transport is built before the other Init closes the old session, so a failure to build it
  // leaves that session as it was. The flags are read only here: an Init with a ready transport
  // keeps the ones the object had.
  Init(NewTransport(iniFile));
  FInteractive = ServerFlag(iniFile, "Interactive");
  FServerCompression = ServerFlag(iniFile, "ServerCompression");
  FClientCompression = ServerFlag(iniFile, "ClientCompression");
}

void TNServer::Init(INServerConnectionPtr intf) {
  Done();
  FIntf = std::move(intf);
}

void TNServer::Done() {
  // The logout still needs FIntf, so the transport is released after it.
  Close(false);
  FIntf.reset();
}

void TNServer::CheckInit() const {
  if (!Initialized()) throw Exception(kNotInitializedText);
}

void TNServer::CheckActive() const {
  if (!FActive) throw Exception(kNotActiveText);
}

void TNServer::CheckInactive() const {
  if (FActive) throw Exception(kAlreadyActiveText);
}

void TNServer::Close(bool raiseMode) {
  if (!FActive) return;
  // Makes AcquireInteractive fail for the time of the logout. Failures are caught and kept below,
  // so that the matching EnableInteractive and the reset of the state are still reached.
  DisableInteractive();
  std::exception_ptr failure;
  try {
    // If this fails, the logout task is skipped and nothing is logged; only a failure of the task
    // itself goes to the boot log.
    FIntf->PrepareClose();
    TXMLNode task = NewXMLRoot("SESSIONPROVIDER");
    task.SetAttribute("action", "logout");
    task.SetAttribute("SESSION_ID", std::to_string(FSessionID));
    try {
      ExecSessionTask(task);
    } catch (const std::exception& error) {
      WriteBootLog(std::string(kLogoutErrorText) + error.what());
      throw;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FIntf->Disconnect();
  } catch (...) {
    // The first failure is kept, so a Disconnect that fails after a failed logout does not hide
    // the cause.
    if (!failure) failure = std::current_exception();
  }
  EnableInteractive();
  FActive = false;
  FSessionID = 0;
  // Raised last: the object is already inactive, and a second Close does nothing.
  if (failure && raiseMode) std::rethrow_exception(failure);
}

void TNServer::OpenNoBody() {
  // Close leaves FUserName as it was, so the name counts only together with FActive.
  if (FActive && LowerCaseAscii(FUserName) == "nobody") return;
  Close(false);
  // The cast drops the time of day, so the work date is today as a whole number: 45000.75 becomes
  // 45000.
  Open("nobody", "", 0, TDateTime(static_cast<double>(static_cast<int64_t>(Now().Value))));
}

bool TNServer::AcquireInteractive() {
  // Unlike DisableInteractive, which adds to the count whoever holds it, this takes the lock only
  // at 0. After one DisableInteractive it returns false and leaves the count at 1. Each success
  // needs one EnableInteractive.
  if (FInteractiveLockCount != 0) return false;
  ++FInteractiveLockCount;
  return true;
}

void TNServer::DisableInteractive() { ++FInteractiveLockCount; }

void TNServer::EnableInteractive() { --FInteractiveLockCount; }

std::string TNServer::ProcessJob(const std::string& task) {
  CheckInit();
  // The pointer is loaded once, so the test and the call use the same object. Only the presence of
  // an answer counts: an empty text is still returned as one.
  if (IAnswersAhead* ahead = FAnswersAhead.load())
    if (std::optional<std::string> answer = ahead->Take(task)) return std::move(*answer);
  return SendProcessJob(task);
}

std::string TNServer::SendProcessJob(const std::string& task) {
  CheckInit();
  return FIntf->ProcessJob(task, FClientCompression);
}

int32_t TNServer::StartJob(const std::string& task) {
  CheckInit();
  return FIntf->StartJob(task);
}

bool TNServer::CancelJob(int32_t jobID) {
  CheckInit();
  return FIntf->CancelJob(jobID);
}

TNServerJobStatus TNServer::GetJobStatus(int32_t jobID) {
  CheckInit();
  return DecodeJobStatus(FIntf->GetJobStatus(jobID));
}

std::string TNServer::FetchJob(int32_t jobID) {
  CheckInit();
  return FIntf->FetchJob(jobID);
}

std::string TNServer::ConnectionMode() const {
  return FIntf ? FIntf->GetConnectionMode() : std::string();
}

namespace {

TNServer& BuiltInServer() {
  static TNServer server;
  return server;
}

std::atomic<TNServer*> GReplacedServer{nullptr};

}  // namespace

TNServer& DefaultServer() {
  TNServer* replaced = GReplacedServer.load();
  return replaced != nullptr ? *replaced : BuiltInServer();
}

TNServer* ReplaceDefaultServer(TNServer* server) {
  TNServer* previous = &DefaultServer();
  // The built-in session is stored as null, the same as no replacement. The returned pointer is
  // never null, and passing it back restores whichever session was in use, so nested switches must
  // be undone in reverse order.
  GReplacedServer.store(server == &BuiltInServer() ? nullptr : server);
  return previous;
}

std::string ExceptionText(const std::exception& error) {
  if (const auto* nerror = dynamic_cast<const ENError*>(&error)) return nerror->Msg();
  return error.what();
}

}  // namespace olm

namespace olm {

void TNServer::ExecJob(const TXMLNode& doc, bool wait, TNServerJobResultProc resultProc,
                       INServerJobPtr& job) {
  auto newJob = TNServerJob::Create(this, doc, TNServerJob::kSendFromCaller);
  // Set before Run, so that a `resultProc` called before Run returns can already use `job`.
  job = newJob;
  newJob->Run(wait, std::move(resultProc));
}

}  // namespace olm
