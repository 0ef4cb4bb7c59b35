#pragma once
// The server's error results: "error:" followed by an error XML document, or a
// plain "OLM-" text. Task handlers raise ETaskError; the task runner turns it into
// the result text, so no failure of a task ever leaves the server as a crash.

#include <string>
#include <vector>

#include "platform/exception.h"

namespace olm::appserver {

// The server's own error codes (the client only relies on -2147467260 and 8).
enum EServerCode : int {
  kCodeUnknown = -1,
  kCodeSessionClosed = 8,
  kCodeBadRequest = 100,
  kCodeLoginFailed = 101,
  kCodeNoSession = 102,
  kCodeBadTrustCode = 103,
  kCodeUnknownTask = 104,
  kCodeNoFile = 105,
  kCodeUnknownJob = 106,
  kCodeJobNotComplete = 107,
  kCodeJobCancelled = 108,
  kCodeUnknownProvider = 109,
  kCodeInternal = 199,
};

struct TIgnorePair {
  std::string Code;
  std::string Param;
};

// Everything an error XML document can carry.
struct TServerError {
  int Code = kCodeUnknown;
  bool HasCode = true;  // false: the "code" attribute is left out
  std::string Message;
  std::string AlterMsg;  // "ALTERMSG", left out when empty
  std::string Params;    // "PARAMS", left out when empty
  bool Ignorable = false;  // writes "IGNORE_PARAMS"
  std::vector<TIgnorePair> IgnorePairs;
};

TServerError MakeError(int code, std::string message);

// A failure of a task that becomes an error result.
class ETaskError : public Exception {
 public:
  explicit ETaskError(TServerError error)
      : Exception(error.Message), FError(std::move(error)) {}
  ETaskError(int code, std::string message);
  const TServerError& Error() const noexcept { return FError; }
  std::string ClassName() const override { return "ETaskError"; }

 private:
  TServerError FError;
};

// The error XML document: root "ERROR" with "code", the CDATA children "MESSAGE",
// "ALTERMSG", "PARAMS", and "IGNORE_PARAMS" with one "IGNORE_PARAMS" per pair.
std::string ErrorXml(const TServerError& error);
// "error:" + ErrorXml.
std::string ErrorResult(const TServerError& error);
std::string ErrorResult(int code, const std::string& message);

}  // namespace olm::appserver
