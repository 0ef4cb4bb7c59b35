#pragma once
// The application's exception: a code, a message for the user, an alternative
// (usually more technical) message, extra information, and the ignore pairs of the
// server error it was made from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace olm {

// The code of a lost or unreachable application server (the aborted-operation result).
inline constexpr int32_t E_ABORT_CODE = -2147467260;

// One error that the server allows the client to ignore.
struct TIgnoreParam {
  std::string Code;
  std::string Param;
  friend bool operator==(const TIgnoreParam&, const TIgnoreParam&) = default;
};
using TIgnoreParams = std::vector<TIgnoreParam>;

class ENError : public Exception {
 public:
  // Raw message `source`, message `msg`, alternative message `info`, `code`.
  ENError(std::string source, std::string msg, std::string info, int32_t code);
  // Parses the marker form "message<ALTERMSG>alternative<EXINFO>extra"; either
  // marker may be missing. The raw message is the whole text.
  explicit ENError(const std::string& text, int32_t code = -1);

  std::string ClassName() const override { return "ENError"; }

  // The message for the user, or the raw message when there is none.
  const std::string& Msg() const { return FMsg.empty() ? Message() : FMsg; }
  const std::string& Info() const { return FInfo; }
  const std::string& AlterMsg() const { return FInfo; }
  const std::string& Params() const { return FParams; }
  void SetParams(std::string params) { FParams = std::move(params); }
  int32_t Code() const { return FCode; }

  void AddIgnoreParam(std::string code, std::string param);
  // Empty when the error carries no ignore pairs.
  const TIgnoreParams& IgnoreParams() const;

 private:
  int32_t FCode;
  std::string FMsg;
  std::string FInfo;
  std::string FParams;
  std::optional<TIgnoreParams> FIgnoreParams;  // created on first use
};

}  // namespace olm
