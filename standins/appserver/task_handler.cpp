/*
 * Small helpers with which task handlers read attributes, refuse an action and start a result
 * document.
 */
#include "standins/appserver/task_handler.h"

#include "standins/appserver/server_errors.h"

namespace olm::appserver {

std::string AttrText(const TXMLNode& node, const char* name) {
  // Starts empty, so callers cannot tell an absent attribute from an empty one.
  std::string value;
  GetAttrStr(node, name, value);
  return value;
}

std::string ActionOf(const TXMLNode& task) { return AttrText(task, "action"); }

void UnknownAction(const TXMLNode& task) {
  throw ETaskError(kCodeUnknownTask,
                   "Неизвестное действие \"" + ActionOf(task) + "\" задачи " + task.Name());
}

TXMLNode NewResultFor(const TXMLNode& task) { return NewXMLRoot(task.Name()); }

}  // namespace olm::appserver
