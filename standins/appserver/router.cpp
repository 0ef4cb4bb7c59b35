/*
 * Takes one decoded call through a fixed sequence: transport faults, dispatch by method, framing,
 * logging. All steps share a single per-call state object: the handlers leave plain text and a
 * compress wish in it, and framing turns these into the body that is sent. A transport fault that
 * settles the answer skips dispatch and framing, yet the call is still logged. State that outlives
 * a call, such as jobs, sessions, fault rules and the log, is reached through the shared server
 * state.
 */
#include "standins/appserver/router.h"

#include <algorithm>
#include <charconv>

#include "common/strings.h"
#include "common/xml_node.h"
#include "standins/appserver/gzip_frame.h"
#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

constexpr const char* kHopParam = "redirect_hop";
constexpr const char* kCountParam = "redirect_count";
constexpr const char* kStatusParam = "redirect_status";
constexpr size_t kLoggedAnswer = 4096;

bool CarriesTask(const std::string& method) { return method == "job_process" || method == "job_start"; }

// A value that does not start with a number, or is out of range, leaves the fallback in place,
// since from_chars does not touch its target on failure. Trailing text is ignored: "12x" gives 12.
int QueryInt(const THttpCall& http, const char* name, int fallback) {
  const auto it = http.Query.find(name);
  if (it == http.Query.end()) return fallback;
  int value = fallback;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  return value;
}

// Stricter than the query numbers: the whole text must be a number, so "12x", an empty text and a
// missing field (null) all give nothing.
std::optional<int32_t> ParseJobId(const std::string* text) {
  if (!text) return std::nullopt;
  int32_t id = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return id;
}

std::string JobAnswer(int32_t id, const char* name, const std::string& value) {
  const TXMLNode root = NewXMLRoot("JOB");
  root.SetAttribute("job_id", std::to_string(id));
  if (name) root.SetAttribute(name, value);
  return root.Xml();
}

}  // namespace

// Holds the caller's THttpCall by reference, so it must not outlive the call to Handle. Members
// are initialised in the order they are declared, and the constructor body relies on the wire
// request being decoded by then.
struct TRouter::TCall {
  TCall(const THttpCall& http, int64_t number)
      : Http(http), Number(number), Wire(DecodeWireRequest(http)), Hop(QueryInt(http, kHopParam, 0)) {
    // Other methods, and requests that failed to decode, keep a default task, so the fault context
    // then carries the default task name and action.
    if (CarriesTask(Wire.Method) && Wire.Error.empty()) Task = ParseTask(Wire.Task);
    Faults = {Number, Wire.Method, Task.Name, Task.Action, {}};
    TaskCall = {Wire.SessionId, Number, Wire.Method};
  }

  const THttpCall& Http;
  int64_t Number;
  TWireRequest Wire;
  int Hop;  // how many of our redirects the call has followed
  TParsedTask Task;
  TFaultContext Faults;
  TTaskCall TaskCall;
  TAnswer Answer;
  std::string Result;     // the answer text before framing
  bool ResultInBody = false;  // sent as it is: Result was moved into Answer.Body
  bool Compress = false;  // the task asked for compressed results
  std::vector<std::string> Fired;
};

TAnswer TRouter::Handle(const THttpCall& http) {
  TCall call(http, FState.Log.NextNumber());
  try {
    if (!ApplyTransportFaults(call)) {
      Dispatch(call);
      Frame(call);
    }
  } catch (const std::exception& e) {
    // Starts from a fresh answer, so a status, header, delay or trickle set before the exception
    // does not leak into the error reply.
    call.Answer = TAnswer{};
    call.Answer.Body = ErrorResult(kCodeInternal, std::string("Внутренняя ошибка сервера: ") + e.what());
  }
  // Must come before the return, which moves the answer out; the record reads its status and body.
  Record(call);
  return std::move(call.Answer);
}

bool TRouter::ApplyTransportFaults(TCall& call) {
  // These only slow the answer down, so the call goes on. Delays add up (100 and 250 give 350 ms),
  // while the last trickle rule wins, raised to at least 1 ms because zero would mean no trickle.
  for (const TFaultRule& rule :
       FState.Faults.Take({EFaultKind::Delay, EFaultKind::Trickle}, call.Faults, false)) {
    if (rule.Kind == EFaultKind::Trickle) {
      call.Answer.Trickle = std::chrono::milliseconds(std::max(rule.DelayMs, 1));
      call.Fired.push_back("trickle");
    } else {
      call.Answer.Delay += std::chrono::milliseconds(rule.DelayMs);
      call.Fired.push_back("delay");
    }
  }
  // Tested before the next group of rules is taken, so a followed redirect neither triggers nor
  // uses them up.
  if (call.Hop > 0) return FollowRedirectChain(call);
  const std::vector<TFaultRule> fired = FState.Faults.Take(
      {EFaultKind::HttpStatus, EFaultKind::Redirect, EFaultKind::Drop}, call.Faults, true);
  if (fired.empty()) return false;
  // Only the first rule acts, as an answer can have just one outcome.
  const TFaultRule& rule = fired.front();
  if (rule.Kind == EFaultKind::Redirect) {
    call.Fired.push_back("redirect");
    // A redirect without hops is logged as fired, but the call is then served normally.
    if (rule.Count <= 0) return false;
    Redirect(call, rule.Status, 1, rule.Count, rule.Location);
  } else if (rule.Kind == EFaultKind::HttpStatus) {
    call.Fired.push_back("http_status");
    call.Answer.Status = rule.Status;
    call.Answer.Body = "HTTP " + std::to_string(rule.Status);
  } else {
    call.Fired.push_back("drop");
    call.Answer.Drop = true;
    call.Answer.Status = 0;  // logged as "no answer"
  }
  return true;
}

// A call that follows one of our redirects: redirected again until the chain is
// complete, then served (other transport faults do not apply to it).
bool TRouter::FollowRedirectChain(TCall& call) {
  // With a count of 2, the first call is sent to hop 1, hop 1 is sent to hop 2, and hop 2 is
  // served. The chain's state travels in the query, so the server remembers nothing between hops.
  const int count = QueryInt(call.Http, kCountParam, 0);
  if (call.Hop >= count) return false;
  call.Fired.push_back("redirect");
  Redirect(call, QueryInt(call.Http, kStatusParam, 302), call.Hop + 1, count, {});
  return true;
}

void TRouter::Redirect(TCall& call, int status, int hop, int count, const std::string& location) {
  std::string target = location;
  if (target.empty()) {
    // The client's own Host is preferred, so the redirect leads back to the address it used. A
    // location given by the rule is taken as it is, without the hop parameters.
    const std::string host = call.Http.Header("Host").value_or(
        call.Http.LocalAddress + ":" + std::to_string(call.Http.LocalPort));
    target = "http://" + host + call.Http.Path + "?" + kHopParam + "=" + std::to_string(hop) + "&" +
             kCountParam + "=" + std::to_string(count) + "&" + kStatusParam + "=" +
             std::to_string(status);
  }
  call.Answer.Status = status;
  call.Answer.Headers.emplace_back("Location", target);
  call.Answer.Body = "Moved";
}

// Result-stage switches for the calls that carry no task (the task runner looks
// at them for tasks).
bool TRouter::AnswerResultFault(TCall& call) {
  std::optional<TFaultRule> rule = FState.Faults.TakeFirst(EFaultStage::Result, call.Faults);
  if (!rule) return false;
  call.Result = FaultResultText(*rule);
  call.Fired.push_back("result");
  return true;
}

bool TRouter::CheckSession(TCall& call) {
  // When sessions are not required, any id passes without a lookup.
  if (!FState.Sessions.RequireSession() || FState.Sessions.Find(call.Wire.SessionId)) return true;
  call.Result = ErrorResult(kCodeNoSession, "Сессия не найдена или закрыта: " +
                                                std::to_string(call.Wire.SessionId));
  return false;
}

void TRouter::Dispatch(TCall& call) {
  const std::string& method = call.Wire.Method;
  // Comes first, because the method of a request that failed to decode may be missing or
  // incomplete.
  if (!call.Wire.Error.empty()) {
    call.Result = ErrorResult(kCodeBadRequest, "Некорректный запрос: " + call.Wire.Error);
  } else if (method == "job_process") {
    RunTask(call);
  } else if (method == "job_start") {
    StartJob(call);
  } else if (method == "job_get_status" || method == "job_cancel" || method == "job_fetch") {
    // The fault is asked for before the session, so a switched-on fault answers even a call
    // without a valid session.
    if (!AnswerResultFault(call) && CheckSession(call)) JobCall(call);
  } else if (method == "get_metadata") {
    if (!AnswerResultFault(call) && CheckSession(call)) Metadata(call);
  } else {
    call.Result = ErrorResult(kCodeBadRequest, "Неизвестный метод: " + method);
  }
}

void TRouter::RunTask(TCall& call) {
  std::string result = FRunner.Run(call.Task, call.TaskCall);
  // The task has already run here; going into the background only changes how the result is
  // delivered. The compress wish is stored with the job, and the short "job started:7" reply
  // leaves the call's own flag off.
  if (call.Task.Root && FState.Jobs.RunsInBackground(call.Task.Name, call.Task.Action)) {
    const int32_t id = FState.Jobs.Start(result, call.Task.ZipResult, call.Task.Name);
    call.Result = "job started:" + std::to_string(id);
    return;
  }
  call.Result = std::move(result);
  call.Compress = call.Task.ZipResult;
}

void TRouter::StartJob(TCall& call) {
  const std::string result = FRunner.Run(call.Task, call.TaskCall);
  const int32_t id = FState.Jobs.Start(result, call.Task.ZipResult, call.Task.Name);
  call.Result = JobAnswer(id, nullptr, {});
}

void TRouter::JobCall(TCall& call) {
  const std::optional<int32_t> id = ParseJobId(call.Wire.Field("job_id"));
  if (!id) {
    call.Result = ErrorResult(kCodeBadRequest, "Некорректный запрос: job_id не является числом");
    return;
  }
  try {
    if (call.Wire.Method == "job_get_status") {
      call.Result = JobStatusXml(*id, FState.Jobs.Poll(*id));
    } else if (call.Wire.Method == "job_cancel") {
      call.Result = JobAnswer(*id, "ok", FState.Jobs.Cancel(*id) ? "1" : "0");
    } else {
      TFetchedJob job = FState.Jobs.Fetch(*id);
      call.Result = std::move(job.Result);
      // A fetch call carries no task, so the wish to compress comes from the job.
      call.Compress = job.Compress;
    }
  } catch (const ETaskError& e) {
    // Task errors keep their own code here; other exceptions travel on to Handle and become
    // internal errors.
    call.Result = ErrorResult(e.Error());
  }
}

void TRouter::Metadata(TCall& call) {
  const std::string* provider = call.Wire.Field("provider_name");
  try {
    call.Result = FRunner.DataSets().Metadata(provider ? *provider : std::string());
  } catch (const ETaskError& e) {
    call.Result = ErrorResult(e.Error());
  }
}

void TRouter::Frame(TCall& call) {
  // A corrupt frame is sent whatever the task asked for and however short the result is. Otherwise
  // a result is framed only on request and when it is larger than the threshold; one of exactly
  // that size goes out plain.
  const std::vector<TFaultRule> corrupt =
      FState.Faults.Take({EFaultKind::CorruptGzip}, call.Faults, true);
  if (!corrupt.empty()) {
    call.Fired.push_back("corrupt_gzip");
    call.Answer.Body = CorruptFrame(CompressFrame(call.Result), corrupt.front().Corruption);
  } else if (call.Compress && call.Result.size() > FState.Config.CompressThreshold) {
    // Pieces of the reference files are the same for every client: compressed once.
    call.Answer.Body = call.Task.Action == "get_file" ? *FState.Frames.FrameOf(call.Result, CompressFrame)
                                                     : CompressFrame(call.Result);
  } else {
    call.Answer.Body = std::move(call.Result);
    // Tells Record that the text now lies in the body, since the move has emptied Result.
    call.ResultInBody = true;
    return;
  }
  call.Answer.ContentType = "application/octet-stream";
}

void TRouter::Record(TCall& call) {
  const TWireRequest& wire = call.Wire;
  // Logs the readable text, not the compressed bytes. An HTTP status fault has no result, so it
  // logs an empty answer while the byte count still covers its body: 8 for "HTTP 503".
  const std::string& result = call.ResultInBody ? call.Answer.Body : call.Result;
  TRequestRecord record;
  record.Seq = call.Number;
  record.Path = call.Http.Path;
  record.RemotePort = call.Http.RemotePort;
  record.RawShape = wire.Shape == EShape::Raw;
  record.Method = wire.Method;
  record.SessionId = wire.SessionIdText;
  record.Compressed = wire.Compressed;
  record.Headers = call.Http.Headers;
  record.Fields = wire.Fields;
  record.Task = wire.Task;
  record.TaskName = call.Task.Name;
  record.Action = call.Task.Action;
  record.Status = call.Answer.Status;
  record.Faults = call.Fired;
  record.Framed = HasFrameMagic(call.Answer.Body);
  // The cut counts bytes and may split a UTF-8 character; the log's replace handler copes with
  // that when it writes the line.
  record.Answer = result.substr(0, kLoggedAnswer);
  record.BodyBytes = call.Answer.Body.size();
  record.Hop = call.Hop;
  record.Error = wire.Error;
  FState.Log.Append(std::move(record));
}

}  // namespace olm::appserver
