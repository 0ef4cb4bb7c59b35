#pragma once
// Names of parameterised GoogleTest cases, for INSTANTIATE_TEST_SUITE_P.

#include <gtest/gtest.h>

#include <string>

namespace olm::test {

// A case whose parameter is its own name (an HTTP back end, a format).
struct TParamName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& param) const { return param.param; }
};

// A case named by the `Name` field of its row.
struct TRowName {
  template <class TRow>
  std::string operator()(const ::testing::TestParamInfo<TRow>& param) const {
    return param.param.Name;
  }
};

}  // namespace olm::test
