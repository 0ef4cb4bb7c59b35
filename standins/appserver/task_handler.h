#pragma once
// One handler per task kind (the task element's name): it reads the task's
// attributes and children and builds the result document. Handlers raise
// ETaskError for anything the client should see as an error result.
//
// Threads: handlers are shared by all connections; they keep no state of their
// own beyond references to the server state, which locks itself.

#include <cstdint>
#include <optional>
#include <string>

#include "common/xml_node.h"

namespace olm::appserver {

// What a handler may need to know about the call that carried its task.
struct TTaskCall {
  int64_t SessionId = 0;
  int64_t Request = 0;  // the request number
  std::string Method;
};

class ITaskHandler {
 public:
  virtual ~ITaskHandler() = default;
  // The root element of the result document for `task`.
  virtual TXMLNode Run(const TXMLNode& task, const TTaskCall& call) = 0;
  // The result text for `task`, written without building the document, where the
  // handler knows its shape (a piece of a file: 133 KB of Base64 that a document
  // would copy twice and scan once more to print); nothing where it builds the
  // document instead. The text is the one Run's document prints as.
  virtual std::optional<std::string> RunToText(const TXMLNode& /*task*/, const TTaskCall& /*call*/) {
    return std::nullopt;
  }
  // Whether the action may only run in an open session.
  virtual bool NeedsSession(const std::string& action) const = 0;
};

// Text of an attribute; empty when absent.
std::string AttrText(const TXMLNode& node, const char* name);
// The action's text, and the error for an action the handler does not know.
std::string ActionOf(const TXMLNode& task);
[[noreturn]] void UnknownAction(const TXMLNode& task);
// A new result document whose root is named like the task.
TXMLNode NewResultFor(const TXMLNode& task);

}  // namespace olm::appserver
