/*
 * Answers test tasks with either the task's own XML or filler text of a requested size, chosen by
 * the task's action.
 */
#include "standins/appserver/test_tasks.h"

#include <charconv>

#include "standins/appserver/server_errors.h"

namespace olm::appserver {

namespace {

constexpr size_t kMaxBlob = size_t{1} << 30;

TXMLNode Blob(const TXMLNode& task) {
  const std::string text = AttrText(task, "size");
  size_t size = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  // An empty or negative size makes from_chars report an error; the end check refuses trailing
  // text, as in "10k".
  if (ec != std::errc() || end != text.data() + text.size() || size > kMaxBlob)
    throw ETaskError(kCodeBadRequest, "Неверный размер: " + text);
  const TXMLNode result = NewResultFor(task);
  // For a result named "TEST" this is 13, so size 100 gets 87 filler characters, and sizes up to
  // 13 leave the element bare.
  const size_t tags = 2 * result.Name().size() + 5;  // "<X>" and "</X>"
  if (size > tags) result.SetText(std::string(size - tags, 'x'));
  return result;
}

}  // namespace

TXMLNode TTestTasks::Run(const TXMLNode& task, const TTaskCall&) {
  const std::string action = ActionOf(task);
  if (action == "blob") return Blob(task);
  if (action != "echo") UnknownAction(task);
  const TXMLNode result = NewResultFor(task);
  result.AppendChild("ECHO").SetText(task.Xml());
  return result;
}

}  // namespace olm::appserver
