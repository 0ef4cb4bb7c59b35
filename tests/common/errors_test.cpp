/*
 * Checks how ENError splits a raw message at its markers and what it falls back to when a part is
 * missing. The raw text stays available through Message, while Msg, Info and Params give the
 * parts. Ignore parameters are added after construction and must travel with copies.
 */
#include "common/errors.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

struct TMarkerCase {
  const char* Text;
  const char* Msg;
  const char* Info;
  const char* Params;
};

TEST(ENError, ParsesTheMarkerForm) {
  const TMarkerCase cases[] = {
      {"plain", "plain", "", ""},
      {"m<ALTERMSG>alt<EXINFO>extra", "m", "alt", "extra"},
      {"m<EXINFO>extra", "m", "", "extra"},
      {"m<ALTERMSG>alt", "m", "alt", ""},
      {"<ALTERMSG>alt", "", "alt", ""},
      {"m<altermsg>x", "m<altermsg>x", "", ""},  // markers are case-sensitive
  };
  for (const auto& c : cases) {
    const ENError e(c.Text, -1);
    EXPECT_EQ(e.Message(), c.Text);  // the raw message keeps the markers
    EXPECT_EQ(e.Info(), c.Info) << c.Text;
    EXPECT_EQ(e.AlterMsg(), c.Info) << c.Text;
    EXPECT_EQ(e.Params(), c.Params) << c.Text;
    EXPECT_EQ(e.Code(), -1);
    // An empty Msg column marks a case where Msg returns the raw message instead, which the next
    // test covers.
    if (*c.Msg) {
      EXPECT_EQ(e.Msg(), c.Msg) << c.Text;
    }
  }
}

TEST(ENError, MsgFallsBackToRawMessage) {
  const ENError e("<ALTERMSG>alt", 5);
  EXPECT_EQ(e.Msg(), "<ALTERMSG>alt");
  // This form takes the parts separately; with an empty message the first argument is what Msg
  // returns.
  const ENError f("source", "", "info", 7);
  EXPECT_EQ(f.Msg(), "source");
  EXPECT_EQ(f.Code(), 7);
  EXPECT_EQ(f.ClassName(), "ENError");
}

TEST(ENError, IgnoreParamsAccumulateAndSurviveCopies) {
  ENError e("x", 1);
  EXPECT_TRUE(e.IgnoreParams().empty());
  e.AddIgnoreParam("100", "p1");
  e.AddIgnoreParam("200", "");
  const ENError copy = e;
  EXPECT_EQ(copy.IgnoreParams(), (TIgnoreParams{{"100", "p1"}, {"200", ""}}));
}

}  // namespace
}  // namespace olm
