#pragma once
// The registry of server error handlers: one handler per error code, plus a default
// handler for errors that no specific handler dealt with. The job runner reaches it
// through INServerError::HandleError; the updater's standard handlers register
// themselves at start-up, before any job runs.
//
// Threads: main thread only. Handlers are registered during start-up and run on the
// main thread (they may show modal dialogs).

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/exception.h"
#include "updater/server/server_job.h"

namespace olm {

// A handler: deals with `error` of the finished `job` (calling SetHandled(true) when
// it did) and sets `redo` to run the job again.
using TNServerResultHandlerProc =
    std::function<void(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo)>;

// A second handler for one code: a programming error.
class EDuplicateHandlerError : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EDuplicateHandlerError"; }
};

class TNServerErrorHandlers {
 public:
  // Codes are 64-bit: a 32-bit error code is sign-extended to look it up, so the
  // lost-connection code is registered as -2147467260 (E_ABORT_CODE).
  // Raises EDuplicateHandlerError when `code` already has a handler.
  void RegisterHandler(int64_t code, TNServerResultHandlerProc handler);
  // Replaces the default handler; an empty procedure removes it.
  void SetDefaultErrorHandler(TNServerResultHandlerProc handler);
  // Redo := false; the handler of the error's code, if any; then the default
  // handler, if any, while the error is still not handled. Nothing for a null error.
  void Handle(const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo) const;
  // Forgets every handler (tests).
  void Clear();

  // The process-wide registry, created on first use and kept until the program
  // ends.
  static TNServerErrorHandlers& Instance();

 private:
  std::map<int64_t, TNServerResultHandlerProc> FHandlers;
  TNServerResultHandlerProc FDefaultErrorHandler;
};

}  // namespace olm
