/*
 * Takes a task from request text to result text. ParseTask records a failure instead of raising
 * it, RunChecked tests the trust code and separates bundles from single tasks, and Run converts
 * the exceptions it catches into result text. Each task passes Prepare, where a result fault may
 * answer first, before its handler is found and its session checked. Shape faults then edit the
 * finished document. A result fault travels as an exception of its own type, up to the bundle loop
 * or Run.
 */
#include "standins/appserver/task_runner.h"


#include <zlib.h>

#include "common/crc32.h"
#include "common/password_digest.h"
#include "common/strings.h"
#include "standins/appserver/client_update_tasks.h"
#include "standins/appserver/server_errors.h"
#include "standins/appserver/session_tasks.h"
#include "standins/appserver/test_tasks.h"

namespace olm::appserver {

namespace {

// A result-stage fault that answers in place of the task.
struct TFaultAnswer {
  // The struct does not derive from std::exception, so code that must stop it needs a catch clause
  // of its own, as in Run and RunBundle.
  TFaultRule Rule;
};

bool IsIgnoreRequest(const TXMLNode& node) { return SameText(node.Name(), "ignore_exception"); }

std::vector<TIgnoreRequest> IgnoreRequestsOf(const TXMLNode& task) {
  std::vector<TIgnoreRequest> requests;
  for (const TXMLNode& child : ChildElements(task)) {
    if (!IsIgnoreRequest(child)) continue;
    // Param stays unset unless the attribute is found, which keeps a request without "param" apart
    // from one that gives it.
    TIgnoreRequest request{AttrText(child, "id"), std::nullopt};
    std::string param;
    if (GetAttrStr(child, "param", param)) request.Param = param;
    requests.push_back(std::move(request));
  }
  return requests;
}

TXMLNode FailedItem(const TXMLNode& result, const TXMLNode& item, const TServerError& error) {
  const TXMLNode failed = result.AppendChild(item.Name());
  failed.SetAttribute("completed", "false");
  // The error document is embedded as text, not as child elements; CDATA spares its markup from
  // escaping.
  failed.AppendChild("errStr").AppendCDATA(ErrorXml(error));
  return failed;
}

// The element that holds the "FILE" items of a compare answer (the root itself
// when there is none yet).
TXMLNode FileList(const TXMLNode& result) {
  TXMLNode list;
  return FindChild(result, "FILES", list) ? list : result;
}

void AppendNotes(const TXMLNode& result, const char* name, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  const TXMLNode notes = result.AppendChild(name);
  for (const std::string& text : texts) notes.AppendChild("ITEM").SetText(text);
}

uint32_t Crc32Of(const std::string& bytes) { return Crc32(bytes); }

}  // namespace

// When Error is set, Root, Name and Action are not filled, so callers must look at Error first, as
// RunChecked does.
TParsedTask ParseTask(std::string_view text) {
  TParsedTask task;
  if (text.empty()) {
    task.Error = "задача не передана";
    return task;
  }
  const TXMLParseResult parsed = LoadXMLDocument(text);
  if (!parsed) {
    task.Error = "задача не в формате XML: " + parsed.Reason;
    return task;
  }
  task.Root = parsed.Root;
  task.Name = task.Root.Name();
  task.Action = ActionOf(task.Root);
  task.ZipResult = AttrText(task.Root, "zip_result") == "1";
  return task;
}

// Joins the element name and six attributes in this fixed order, without separators; an absent
// attribute adds nothing. A "TEST" task with action "run" and ID "7" hashes "TESTrun7". The digest
// is lower-cased and later compared exactly, so an upper-case code does not match.
std::string TrustCode(const TXMLNode& task) {
  std::string text = task.Name();
  for (const char* name : {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    text += task.Pugi().attribute(name).value();
  return LowerCaseAscii(Md5Hex(text));
}

TTaskRunner::TTaskRunner(TServerState& state)
    : FState(state), FDataSets(std::make_shared<TDataSetTasks>(state.Config.DataSets)) {
  // Keys are in upper case because HandlerFor converts the task's name before the lookup.
  FHandlers["SESSIONPROVIDER"] = std::make_shared<TSessionProviderTasks>(state.Sessions);
  FHandlers["PUBLIC"] = std::make_shared<TPublicTasks>();
  FHandlers["CLIENTUPDATE"] = std::make_shared<TClientUpdateTasks>(state);
  FHandlers["DATASETFETCH"] = FDataSets;
  FHandlers["TEST"] = std::make_shared<TTestTasks>();
}

// The ETaskError clause stands before the general one, so that a task error keeps its own code and
// details; other standard exceptions become kCodeInternal.
std::string TTaskRunner::Run(const TParsedTask& task, const TTaskCall& call) {
  try {
    return RunChecked(task, call);
  } catch (const TFaultAnswer& answer) {
    return FaultResultText(answer.Rule);
  } catch (const ETaskError& e) {
    return ErrorResult(e.Error());
  } catch (const std::exception& e) {
    return ErrorResult(kCodeInternal, std::string("Внутренняя ошибка сервера: ") + e.what());
  }
}

std::string TTaskRunner::RunChecked(const TParsedTask& task, const TTaskCall& call) {
  if (!task.Error.empty()) throw ETaskError(kCodeBadRequest, "Некорректный запрос: " + task.Error);
  if (FState.Config.CheckTrustCode && AttrText(task.Root, "TRUST_CODE") != TrustCode(task.Root))
    throw ETaskError(kCodeBadTrustCode, "Неверный код доверия задачи " + task.Name);
  const std::vector<TIgnoreRequest> ignored = IgnoreRequestsOf(task.Root);
  // The bundle name is matched with its case, unlike handler names.
  if (task.Name == "TASK") return RunBundle(task.Root, call, ignored).Xml();
  return RunOneText(task.Root, call, ignored);
}

ITaskHandler& TTaskRunner::HandlerFor(const TXMLNode& task) const {
  const auto it = FHandlers.find(UpperCaseAscii(task.Name()));
  if (it == FHandlers.end()) throw ETaskError(kCodeUnknownTask, "Неизвестная задача: " + task.Name());
  return *it->second;
}

void TTaskRunner::CheckSession(const TXMLNode& task, ITaskHandler& handler,
                               const TTaskCall& call) const {
  // Either side can waive the check: the handler for this action, or the configuration for the
  // whole server.
  if (!handler.NeedsSession(ActionOf(task)) || !FState.Sessions.RequireSession()) return;
  if (!FState.Sessions.Find(call.SessionId))
    throw ETaskError(kCodeNoSession, "Сессия не найдена или закрыта: " + std::to_string(call.SessionId));
}

// The fault rule is taken before the handler lookup and the session check, so it can answer even
// for an unknown task or a closed session. The returned reference points into FHandlers.
ITaskHandler& TTaskRunner::Prepare(const TXMLNode& task, const TTaskCall& call,
                                   const TFaultContext& context) {
  if (std::optional<TFaultRule> rule = FState.Faults.TakeFirst(EFaultStage::Result, context))
    throw TFaultAnswer{std::move(*rule)};
  ITaskHandler& handler = HandlerFor(task);
  CheckSession(task, handler, call);
  return handler;
}

TXMLNode TTaskRunner::RunShaped(ITaskHandler& handler, const TXMLNode& task, const TTaskCall& call,
                                const TFaultContext& context) {
  const TXMLNode result = handler.Run(task, call);
  // The faults run after the handler because they edit its document in place, one after another.
  for (const TFaultRule& rule : FState.Faults.TakeAll(EFaultStage::Shape, context)) Shape(rule, result);
  return result;
}

TXMLNode TTaskRunner::RunOne(const TXMLNode& task, const TTaskCall& call,
                             const std::vector<TIgnoreRequest>& ignored) {
  const TFaultContext context{call.Request, call.Method, task.Name(), ActionOf(task), ignored};
  return RunShaped(Prepare(task, call, context), task, call, context);
}

std::string TTaskRunner::RunOneText(const TXMLNode& task, const TTaskCall& call,
                                    const std::vector<TIgnoreRequest>& ignored) {
  const TFaultContext context{call.Request, call.Method, task.Name(), ActionOf(task), ignored};
  ITaskHandler& handler = Prepare(task, call, context);
  // Where a shape switch matches the call, the switch is counted and may fire on
  // the document, as for every other task.
  if (!FState.Faults.AnyMatching(EFaultStage::Shape, context))
    if (std::optional<std::string> text = handler.RunToText(task, call)) return std::move(*text);
  // Reached when a shape fault matches, since it needs a document to edit, or when the handler
  // offers no direct text.
  return RunShaped(handler, task, call, context).Xml();
}

// Runs the items in order and stops after the first failure, keeping what came before. If the
// second of three fails, the answer holds the first with completed "true", the second with "false"
// and nothing for the third. Exceptions other than the two caught here leave the loop, and Run
// answers the whole bundle with one error.
TXMLNode TTaskRunner::RunBundle(const TXMLNode& bundle, const TTaskCall& call,
                                const std::vector<TIgnoreRequest>& ignored) {
  const TFaultContext context{call.Request, call.Method, bundle.Name(), ActionOf(bundle), ignored};
  // A fault on the bundle itself is thrown outside the loop, so it replaces the whole answer.
  if (std::optional<TFaultRule> rule = FState.Faults.TakeFirst(EFaultStage::Result, context))
    throw TFaultAnswer{std::move(*rule)};
  const TXMLNode result = NewResultFor(bundle);
  for (const TXMLNode& item : ChildElements(bundle)) {
    if (IsIgnoreRequest(item)) continue;
    // Each item starts from a fresh copy of the bundle's requests and adds its own, so they do not
    // carry over to the next item.
    std::vector<TIgnoreRequest> itemIgnored = ignored;
    for (TIgnoreRequest& request : IgnoreRequestsOf(item)) itemIgnored.push_back(std::move(request));
    try {
      const TXMLNode done = RunOne(item, call, itemIgnored);
      // Every item's result is a document of its own, so it is copied into the bundle's; the mark
      // goes on the copy.
      result.Pugi().append_copy(done.Pugi()).append_attribute("completed") = "true";
    } catch (const TFaultAnswer& answer) {
      FailedItem(result, item, FaultError(answer.Rule));
      break;
    } catch (const ETaskError& e) {
      FailedItem(result, item, e.Error());
      break;
    }
  }
  return result;
}

void TTaskRunner::Shape(const TFaultRule& rule, const TXMLNode& result) {
  switch (rule.Kind) {
    case EFaultKind::WrongPartSize:
      // Results without the attribute are left alone. With "1000" and a Delta of -1 the client is
      // told "999".
      if (result.HasAttribute("part_size")) {
        const int64_t size = std::stoll(AttrText(result, "part_size"));
        result.SetAttribute("part_size", std::to_string(size + rule.Delta));
      }
      break;
    case EFaultKind::EvilCopy: {
      // Stored before the item is added, so the content is in memory by the time an answer names
      // the file.
      FState.ExtraFiles.Put(rule.FileName, rule.Content);
      const TXMLNode item = FileList(result).AppendChild("FILE");
      item.SetAttribute("action", rule.ItemAction);
      item.SetAttribute("NAME", rule.FileName);
      // Only a "copy" item carries a checksum. A negative AnnouncedCrc means the real one is
      // computed from the content; zero or more is sent as given and may differ from it.
      if (rule.ItemAction == "copy")
        item.SetAttribute("CRC", std::to_string(rule.AnnouncedCrc >= 0 ? rule.AnnouncedCrc
                                                                      : Crc32Of(rule.Content)));
      break;
    }
    case EFaultKind::Notes:
      AppendNotes(result, "WARNINGS", rule.Warnings);
      AppendNotes(result, "HINTS", rule.Hints);
      break;
    // Other kinds leave the document as it is.
    default:
      break;
  }
}

}  // namespace olm::appserver
