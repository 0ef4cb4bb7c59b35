#pragma once
// The message of a call that must raise `TError`.

#include <gtest/gtest.h>

#include <string>

namespace olm::test {

// The message of `call`'s error of class `TError`; empty (and a test failure)
// when it raised nothing.
template <typename TError, typename TCall>
std::string RaisedText(TCall call) {
  try {
    call();
  } catch (const TError& error) {
    return error.what();
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

}  // namespace olm::test
