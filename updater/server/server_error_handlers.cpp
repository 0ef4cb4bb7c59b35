/*
 * Keeps handlers keyed by error code plus one default, and runs a finished job's error through
 * them. Handle tries the code's own handler first and falls back to the default while the error is
 * unhandled; both share one redo flag.
 */
#include "updater/server/server_error_handlers.h"

#include <utility>

#include "updater/server/server_error.h"

namespace olm {

void TNServerErrorHandlers::RegisterHandler(int64_t code, TNServerResultHandlerProc handler) {
  // try_emplace keeps the first handler; an empty handler still takes up its code.
  if (!FHandlers.try_emplace(code, std::move(handler)).second) {
    throw EDuplicateHandlerError("A server error handler is already registered for the code " +
                                 std::to_string(code));
  }
}

void TNServerErrorHandlers::SetDefaultErrorHandler(TNServerResultHandlerProc handler) {
  FDefaultErrorHandler = std::move(handler);
}

void TNServerErrorHandlers::Handle(const INServerJobPtr& job, const INServerErrorPtr& error,
                                   bool& redo) const {
  redo = false;
  if (!error) return;
  // Copies, so that a handler that changes the registry does not pull the
  // procedure from under its own call.
  const auto found = FHandlers.find(static_cast<int64_t>(error->GetCode()));
  if (found != FHandlers.end()) {
    const TNServerResultHandlerProc handler = found->second;
    if (handler) handler(job, error, redo);
  }
  if (!error->GetHandled() && FDefaultErrorHandler) {
    const TNServerResultHandlerProc handler = FDefaultErrorHandler;
    // redo arrives as the specific handler left it, so a request to run again survives unless this
    // handler resets it.
    handler(job, error, redo);
  }
}

void TNServerErrorHandlers::Clear() {
  FHandlers.clear();
  FDefaultErrorHandler = nullptr;
}

TNServerErrorHandlers& TNServerErrorHandlers::Instance() {
  static TNServerErrorHandlers instance;
  return instance;
}

}  // namespace olm
