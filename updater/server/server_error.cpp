/*
 * Recognises server errors in the results of finished jobs and settles how they end. GetJobError
 * reads the job's result text through ParseServerError, or looks for the first failed item of a
 * "TASK" bundle, and yields one shared error object. HandleError then passes that object with the
 * job to the handler registry; if no redo is asked for and the caller wants raising, the error
 * leaves as ENError, or as EAbort once handled. The bundle search and AssignIgnoreParams both
 * change the job's own task element, so a redo works on the changed task.
 */
#include "updater/server/server_error.h"

#include <utility>
#include <vector>

#include "common/strings.h"
#include "updater/server/server_error_handlers.h"

namespace olm {

namespace {

constexpr std::string_view kErrorPrefix = "error:";
constexpr std::string_view kExceptionPrefix = "exception:";
constexpr std::string_view kOlmPrefix = "OLM-";
constexpr std::string_view kIgnoreElement = "ignore_exception";
constexpr size_t kOlmCodeLength = 4;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The four characters after the first "-" as a decimal integer; -1 when they are
// not one (a shorter tail counts as it stands).
int32_t OlmCode(std::string_view text) {
  // "OLM-1234 text" gives "1234" and so 1234. ParseServerError passes a text that begins with
  // "OLM-", so the start is at most the text's length and substr cannot throw for it; a bare
  // "OLM-" yields an empty string.
  const std::string digits(text.substr(text.find('-') + 1, kOlmCodeLength));
  try {
    return TVariant(digits).ToInt();
  } catch (const EConvertError&) {
    return -1;
  }
}

std::string ChildCDATA(const TXMLNode& node, std::string_view name) {
  return GetChildCDATA(node, name).ToString();
}

// The task element of a job; a document handle stands for its first element.
TXMLNode TaskRoot(INServerJob& job) {
  TXMLNode task = job.GetTaskDoc();
  if (task && task.Type() == pugi::node_document) task = task.DocumentElement();
  return task;
}

// Nodes that take no part in pairing task items with result items.
bool SkippedItem(const TXMLNode& node) {
  return !node.IsElement() || SameText(node.Name(), kIgnoreElement);
}

size_t NextItem(const std::vector<TXMLNode>& items, size_t index) {
  while (index < items.size() && SkippedItem(items[index])) ++index;
  return index;
}

// Pairs the items of a "TASK" bundle with the items of its result. Completed items
// are removed from the task so that a redo runs only what is left. Returns the
// first failed result item, or a null node when none failed.
TXMLNode FindFailedItem(const TXMLNode& taskRoot, const TXMLNode& resultRoot) {
  // A separate list of the children: RemoveChild changes the document, and the erase below keeps
  // this list in step with it. With task items A, B, C and results true, false, A is removed, B
  // moves to index 0 and meets the second result, which is returned; the task keeps B and C for
  // the redo.
  std::vector<TXMLNode> taskItems = taskRoot.ChildNodes();
  const std::vector<TXMLNode> resultItems = resultRoot.ChildNodes();
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    i = NextItem(taskItems, i);
    j = NextItem(resultItems, j);
    if (i >= taskItems.size() || j >= resultItems.size()) return {};
    // Declared inside the loop so that the value of the previous pair cannot carry over to this
    // one.
    std::string completed;
    GetAttrStr(resultItems[j], "completed", completed);
    if (completed == "false") return resultItems[j];
    if (completed == "true") {
      // The next task item moves up to index i.
      taskRoot.RemoveChild(taskItems[i]);
      taskItems.erase(taskItems.begin() + static_cast<std::ptrdiff_t>(i));
      ++j;
    } else {
      // Neither "true" nor "false": the item stays in the task and the search goes on with the
      // next pair.
      ++i;
      ++j;
    }
  }
}

}  // namespace

// --- TNServerErrorIntf ---

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::Create(std::string sourceType,
                                                             std::string sourceData,
                                                             std::string message,
                                                             int32_t code) {
  auto error = std::make_shared<TNServerErrorIntf>(TPrivate());
  error->FSourceType = std::move(sourceType);
  error->FSourceData = std::move(sourceData);
  error->FMessage = std::move(message);
  error->FCode = code;
  return error;
}

std::shared_ptr<TNServerErrorIntf> TNServerErrorIntf::CreateFromXML(std::string_view source) {
  auto error = std::make_shared<TNServerErrorIntf>(TPrivate());
  auto [sourceType, sourceData] = SplitPair(source, ':');
  // The colon is put back after the split so that GetResponseData can compare the type with
  // kErrorPrefix.
  error->FSourceType = std::move(sourceType) + ":";
  error->FSourceData = std::move(sourceData);

  const TXMLNode root = ParseXMLRoot(error->FSourceData);
  error->FMessage = ChildCDATA(root, "MESSAGE");
  error->FExInfo = ChildCDATA(root, "ALTERMSG");
  error->FParams = ChildCDATA(root, "PARAMS");
  TVariant code;
  error->FCode = GetAttr(root, "code", code) ? code.ToInt() : -1;

  TXMLNode ignoreParams;
  // The outer element alone makes the error ignorable, even with no pairs in it;
  // AssignIgnoreParams then falls back on the error's code. The pairs are nested elements of the
  // same name.
  if (FindChild(root, "IGNORE_PARAMS", ignoreParams)) {
    error->FIgnorable = true;
    for (const TXMLNode& item : ChildElements(ignoreParams)) {
      if (!SameText(item.Name(), "IGNORE_PARAMS")) continue;
      TIgnoreParam pair;
      GetAttrStr(item, "CODE", pair.Code);
      GetAttrStr(item, "PARAM", pair.Param);
      error->FIgnoreParams.push_back(std::move(pair));
    }
  }
  return error;
}

int32_t TNServerErrorIntf::GetIgnoreParamCount() const {
  return static_cast<int32_t>(FIgnoreParams.size());
}

const TIgnoreParam& TNServerErrorIntf::IgnorePair(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= FIgnoreParams.size()) {
    throw Exception("Server error: ignore pair index " + std::to_string(index) +
                    " out of bounds (" + std::to_string(FIgnoreParams.size()) + " pairs)");
  }
  return FIgnoreParams[static_cast<size_t>(index)];
}

std::string TNServerErrorIntf::GetIgnoreCode(int32_t index) const { return IgnorePair(index).Code; }

std::string TNServerErrorIntf::GetIgnoreParam(int32_t index) const {
  return IgnorePair(index).Param;
}

std::string TNServerErrorIntf::GetResponseData() const {
  return FSourceType == kErrorPrefix ? FSourceData : std::string();
}

void TNServerErrorIntf::SetHandled(bool value) {
  if (value) FHandled = true;
}

// Needs a job that has a task element. The pairs ("A1", "x") and ("", "y") add one element with id
// "A1" and, unless codeOnly, param "x"; with no usable pair, code 57 adds id "57". NextItem skips
// these elements, so they do not shift the pairing of task items with results on a later run.
void TNServerErrorIntf::AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) {
  const TXMLNode taskRoot = TaskRoot(*job);
  bool anyCode = false;
  for (const TIgnoreParam& pair : FIgnoreParams) {
    if (pair.Code.empty()) continue;
    const TXMLNode request = taskRoot.AppendChild(kIgnoreElement);
    request.SetAttribute("id", pair.Code);
    if (!codeOnly) request.SetAttribute("param", pair.Param);
    anyCode = true;
  }
  if (!anyCode) taskRoot.AppendChild(kIgnoreElement).SetAttribute("id", std::to_string(FCode));
}

ENError TNServerErrorIntf::CreateException() const {
  ENError exception(FSourceData, FMessage, FExInfo, FCode);
  exception.SetParams(FParams);
  for (const TIgnoreParam& pair : FIgnoreParams) exception.AddIgnoreParam(pair.Code, pair.Param);
  return exception;
}

void TNServerErrorIntf::RaiseException() const { throw CreateException(); }

void TNServerErrorIntf::RaiseOrAbort() const {
  if (FHandled) throw EAbort();
  RaiseException();
}

void TNServerErrorIntf::ReraiseOrAbort(std::exception_ptr& error) const {
  if (!error) return;
  if (!FHandled) std::rethrow_exception(error);
  error = nullptr;
  throw EAbort();
}

void TNServerErrorIntf::HandleError(const INServerJobPtr& job, bool& redo, bool raise) {
  TNServerErrorHandlers::Instance().Handle(job, shared_from_this(), redo);
  if (raise && !redo) RaiseOrAbort();
}

// --- module routines ---

bool ParseServerError(std::string_view text, INServerErrorPtr& error) {
  // Cleared first, so that a caller sees null even when CreateFromXML raises.
  error = nullptr;
  if (StartsWith(text, kErrorPrefix) || StartsWith(text, kExceptionPrefix)) {
    error = TNServerErrorIntf::CreateFromXML(text);
  } else if (StartsWith(text, kOlmPrefix)) {
    error = TNServerErrorIntf::Create(std::string(kOlmPrefix), std::string(text),
                                      std::string(kServerErrorMessage) + std::string(text),
                                      OlmCode(text));
  }
  return error != nullptr;
}

bool GetJobError(const INServerJobPtr& job, INServerErrorPtr& error) {
  error = nullptr;
  const std::string& resultData = job->GetResultData();
  if (ParseServerError(resultData, error)) {
    // With the error text gone, a result procedure run after this finds empty data beside the
    // error object.
    job->SetResultData(std::string());
    return true;
  }

  const TXMLNode taskRoot = TaskRoot(*job);
  if (!taskRoot || taskRoot.Name() != "TASK") return false;
  const TXMLNode resultRoot = ParseXMLRoot(resultData);
  const TXMLNode failed = FindFailedItem(taskRoot, resultRoot);
  if (!failed) return false;

  const TVariant errStr = GetChildCDATA(failed, "errStr");
  // errStr is treated as an error document without its prefix; adding "error:" sends it down the
  // same path as a whole failed result. Without errStr the function returns false, though the
  // result text is still rewritten.
  if (!errStr.IsNull()) ParseServerError(std::string(kErrorPrefix) + errStr.ToString(), error);
  job->SetResultData(resultRoot.Xml());
  return error != nullptr;
}

}  // namespace olm
