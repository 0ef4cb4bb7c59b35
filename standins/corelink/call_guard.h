#pragma once
// The boundary of every exported operation: CORBA and C++ exceptions become result
// codes, and the failure's text is kept for the calling thread (ICallErrorText).
// A server that cannot be reached, or a connection that broke, is E_ABORT.

#include <omniORB4/CORBA.h>

#include <exception>
#include <new>
#include <string>

#include "contracts/corelink_lib.h"

namespace olm::corelink {

// The calling thread's text of its last failed call.
std::string& LastErrorText();

// A failure of the library itself, with the code to return.
class ECallFailure : public std::exception {
 public:
  ECallFailure(THResult code, std::string text) : FCode(code), FText(std::move(text)) {}
  const char* what() const noexcept override { return FText.c_str(); }
  THResult Code() const noexcept { return FCode; }

 private:
  THResult FCode;
  std::string FText;
};

// The code and text of the exception in flight; call inside a catch block.
THResult TranslateCurrentException(const char* operation) noexcept;

// Runs `body` (returning THResult) with the translation above.
template <class TBody>
THResult CallGuard(const char* operation, TBody&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return TranslateCurrentException(operation);
  }
}

// Offers the thread's last failure text; every object of the library has it.
template <class TBase>
class TWithErrorText : public TBase {
 public:
  THResult GetLastErrorText(char** text) noexcept override {
    if (text == nullptr) return platform::E_POINTER;
    *text = ComStrAlloc(LastErrorText());
    return *text ? platform::S_OK : platform::E_OUTOFMEMORY;
  }
};

// A TaskMemAlloc'ed copy, or ECallFailure without memory.
char* GiveText(const std::string& text);

}  // namespace olm::corelink
