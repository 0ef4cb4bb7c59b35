#pragma once
// Error results of server jobs.
//
// A job's result text is an error when it starts (case-sensitively) with
//   "error:"      the server's error XML document,
//   "exception:"  the job runner's own error XML document (a client-side failure),
//   "OLM-"        the server's plain error text, "OLM-" + four-digit code + message.
// An error XML document has the root's attribute "code" and the children "MESSAGE",
// "ALTERMSG", "PARAMS" (CDATA content) and "IGNORE_PARAMS" (the error may be
// ignored; its "IGNORE_PARAMS" children carry "CODE" and "PARAM").
//
// `INServerError` is such an error, recognised in a finished job; the job runner
// hands it to the handler registry (server_error_handlers.h), which may run the job
// again, end the operation quietly, or raise the error as ENError.
//
// Threads: everything here runs on the main thread; an error object is not locked.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "updater/server/server_job.h"

namespace olm {

// The message put before an "OLM-" text.
inline constexpr std::string_view kServerErrorMessage = "Произошла серверная ошибка\r";

// An error result of a server job. Used through std::shared_ptr (INServerErrorPtr)
// by the job runner, the handlers and the dialogs.
class INServerError {
 public:
  virtual ~INServerError() = default;

  // "error:", "exception:" or "OLM-".
  virtual std::string GetSourceType() const = 0;
  // The XML text after the prefix (trimmed), or the whole "OLM-" text.
  virtual std::string GetSourceData() const = 0;
  virtual std::string GetMessage() const = 0;
  // The alternative message.
  virtual std::string GetExInfo() const = 0;
  // The extra information.
  virtual std::string GetParams() const = 0;
  // -1 when the server gave none.
  virtual int32_t GetCode() const = 0;
  virtual bool GetIgnorable() const = 0;
  virtual bool HasIgnoreParams() const = 0;
  virtual int32_t GetIgnoreParamCount() const = 0;
  // Pair `index` (from 0); an index out of range raises.
  virtual std::string GetIgnoreCode(int32_t index) const = 0;
  virtual std::string GetIgnoreParam(int32_t index) const = 0;
  // The server's own answer ("error:" results only; empty otherwise).
  virtual std::string GetResponseData() const = 0;
  virtual bool GetHandled() const = 0;
  // Only ever goes from false to true: SetHandled(false) on a handled error is
  // ignored.
  virtual void SetHandled(bool value) = 0;
  // Appends the ignore request to the job's task element: one "ignore_exception"
  // per pair with a code ("id", and "param" unless `codeOnly`), or one with the
  // error's own code when no pair has one.
  virtual void AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) = 0;
  // A new ENError with this error's texts, code and ignore pairs.
  virtual ENError CreateException() const = 0;
  [[noreturn]] virtual void RaiseException() const = 0;
  // Raises the silent abort when handled, else the error as ENError.
  [[noreturn]] virtual void RaiseOrAbort() const = 0;
  // Nothing for a null `error`; when not handled, rethrows it; when handled, drops
  // it and raises the silent abort.
  virtual void ReraiseOrAbort(std::exception_ptr& error) const = 0;
  // Runs the process-wide handler registry for `job` and this error; then, with
  // `raise` and `redo` still false, RaiseOrAbort.
  virtual void HandleError(const INServerJobPtr& job, bool& redo, bool raise) = 0;
};

class TNServerErrorIntf final : public INServerError,
                                public std::enable_shared_from_this<TNServerErrorIntf> {
  // Keeps construction to the factories, so that every instance is shared-owned.
  struct TPrivate {
    explicit TPrivate() = default;
  };

 public:
  // Not handled, not ignorable, no pairs.
  static std::shared_ptr<TNServerErrorIntf> Create(std::string sourceType,
                                                   std::string sourceData,
                                                   std::string message, int32_t code);
  // For a text with an XML prefix ("error:<doc>" or "exception:<doc>"). A text that
  // is not XML raises the parser's error, a "code" that is no integer EConvertError.
  static std::shared_ptr<TNServerErrorIntf> CreateFromXML(std::string_view source);

  explicit TNServerErrorIntf(TPrivate) {}

  std::string GetSourceType() const override { return FSourceType; }
  std::string GetSourceData() const override { return FSourceData; }
  std::string GetMessage() const override { return FMessage; }
  std::string GetExInfo() const override { return FExInfo; }
  std::string GetParams() const override { return FParams; }
  int32_t GetCode() const override { return FCode; }
  bool GetIgnorable() const override { return FIgnorable; }
  bool HasIgnoreParams() const override { return !FIgnoreParams.empty(); }
  int32_t GetIgnoreParamCount() const override;
  std::string GetIgnoreCode(int32_t index) const override;
  std::string GetIgnoreParam(int32_t index) const override;
  std::string GetResponseData() const override;
  bool GetHandled() const override { return FHandled; }
  void SetHandled(bool value) override;
  void AssignIgnoreParams(const INServerJobPtr& job, bool codeOnly) override;
  ENError CreateException() const override;
  [[noreturn]] void RaiseException() const override;
  [[noreturn]] void RaiseOrAbort() const override;
  void ReraiseOrAbort(std::exception_ptr& error) const override;
  void HandleError(const INServerJobPtr& job, bool& redo, bool raise) override;

 private:
  const TIgnoreParam& IgnorePair(int32_t index) const;

  std::string FSourceType;
  std::string FSourceData;
  std::string FMessage;
  std::string FExInfo;
  std::string FParams;
  bool FIgnorable = false;
  TIgnoreParams FIgnoreParams;
  int32_t FCode = -1;
  bool FHandled = false;
};

// Recognises an error result text; false (and a null `error`) for any other text.
// An XML form that is not XML, or has a non-integer "code", raises.
bool ParseServerError(std::string_view text, INServerErrorPtr& error);

// Looks for an error in a finished job: its result text as an error result (the
// result text is then cleared), or, for a task element named "TASK", the first
// failed item of the result (completed items before it are removed from the task so
// that a redo does not run them again; the result text becomes the result root's
// XML). False when there is no error object. Called by the job runner for every
// finished job.
bool GetJobError(const INServerJobPtr& job, INServerErrorPtr& error);

}  // namespace olm
