/*
 * Fixes how TVariant converts and compares: null, text, numbers, booleans and arrays. A conversion
 * either yields a value or raises EConvertError, and null has its own rules, reading as zero or
 * empty text without an error. Equality works across number types but not between a number and its
 * text.
 */
#include "common/variant.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace olm {
namespace {

TEST(Variant, NullReadsAsZeroAndEmptyText) {
  const TVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ToString(), "");
  EXPECT_EQ(v.ToInt(), 0);
  // ToInt gives 0 for the same null, so the default is how a caller can tell null from a real
  // zero.
  EXPECT_EQ(VarToIntDef(v, 42), 42);
}

TEST(Variant, TextConvertsToNumbersOrRaises) {
  EXPECT_EQ(TVariant("  -17 ").ToInt(), -17);
  EXPECT_EQ(TVariant("+5").ToInt(), 5);
  EXPECT_EQ(VarToIntDef(TVariant("8"), 42), 8);
  EXPECT_DOUBLE_EQ(TVariant("2.5").ToDouble(), 2.5);
  // Empty text raises, unlike null, and the last row is a well-formed number too large for 32
  // bits.
  for (const char* bad : {"", "12a", "1.5", "99999999999"}) {
    try {
      (void)TVariant(bad).ToInt();
      // ADD_FAILURE does not leave the function, so the remaining rows still run.
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

TEST(Variant, BooleansAndTexts) {
  EXPECT_TRUE(TVariant("True").ToBool());
  EXPECT_FALSE(TVariant("false").ToBool());
  EXPECT_TRUE(TVariant(int32_t{3}).ToBool());
  EXPECT_EQ(TVariant(true).ToString(), "True");
  EXPECT_EQ(TVariant(int64_t{1} << 40).ToString(), "1099511627776");
  EXPECT_THROW((void)TVariant("maybe").ToBool(), EConvertError);
}

TEST(Variant, EqualityAsValues) {
  EXPECT_EQ(TVariant(int32_t{3}), TVariant(int64_t{3}));
  EXPECT_EQ(TVariant(int32_t{3}), TVariant(3.0));
  EXPECT_EQ(TVariant("a"), TVariant(std::string("a")));
  EXPECT_FALSE(TVariant("3") == TVariant(int32_t{3}));
  // Both read as "", yet null and empty text stay different values.
  EXPECT_FALSE(TVariant() == TVariant(""));
  EXPECT_EQ(TVariant(), TVariant::Null());
  EXPECT_EQ(TVariant(TVariantArray{1, "x"}), TVariant(TVariantArray{1, "x"}));
}

TEST(Variant, ArraysHoldVariants) {
  TVariant v(TVariantArray{int32_t{1}, "two", TVariant()});
  EXPECT_EQ(v.Kind(), TVarKind::Array);
  EXPECT_EQ(v.AsArray().size(), 3u);
  EXPECT_EQ(v.AsArray()[1].ToString(), "two");
  EXPECT_THROW((void)TVariant(1).AsArray(), EConvertError);
  EXPECT_THROW((void)v.ToString(), EConvertError);
}

}  // namespace
}  // namespace olm
