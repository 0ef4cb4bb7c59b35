#pragma once
// The root of every failure raised by our code. The class name travels with the
// exception so that the boot log can write "<class>: <message>" for any of them.

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace olm {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  ~Exception() override = default;

  const char* what() const noexcept override { return FMessage.c_str(); }
  // The raw message text of the exception.
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  virtual std::string ClassName() const { return "Exception"; }

 private:
  std::string FMessage;
};

// The calling thread's current errno as an error code.
inline std::error_code LastErrorCode() { return {errno, std::generic_category()}; }

// A failure of an operating-system call, with the system's error code.
// Message: "System Error.  Code: <code>.\r\n<system text><suffix>".
class EOSError : public Exception {
 public:
  EOSError(int errorCode, std::string message)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  // Builds the standard message for errno-style `code`, followed by `suffix`.
  static EOSError FromCode(int code, std::string_view suffix = {});
  // Same for the calling thread's current errno.
  static EOSError Last(std::string_view suffix = {});

  int ErrorCode() const noexcept { return FErrorCode; }
  std::string ClassName() const override { return "EOSError"; }

 private:
  int FErrorCode;
};

// The silent abort: ends the current operation without any message. The top of a
// program swallows it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(std::string message) : Exception(std::move(message)) {}
  std::string ClassName() const override { return "EAbort"; }
};

// A text that does not convert to the requested type.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EConvertError"; }
};

}  // namespace olm
