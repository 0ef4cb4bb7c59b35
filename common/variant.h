#pragma once
// A value of one of the kinds that settings, XML attributes and server calls carry:
// null, 32- and 64-bit integers, Boolean, floating point, date-time, string and
// arrays of variants. Conversions follow the rules of the system's variants: null
// reads as 0 or the empty string, texts convert to numbers or raise EConvertError.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/date_time.h"

namespace olm {

class TVariant;
using TVariantArray = std::vector<TVariant>;

enum class TVarKind { Null, Integer, Int64, Boolean, Double, DateTime, String, Array };

class TVariant {
 public:
  TVariant() = default;  // null
  TVariant(int32_t v) : FValue(v) {}
  TVariant(int64_t v) : FValue(v) {}
  TVariant(bool v) : FValue(v) {}
  TVariant(double v) : FValue(v) {}
  TVariant(TDateTime v) : FValue(v) {}
  TVariant(std::string v) : FValue(std::move(v)) {}
  TVariant(const char* v) : FValue(std::string(v)) {}
  TVariant(TVariantArray v) : FValue(std::move(v)) {}

  static TVariant Null() { return {}; }

  TVarKind Kind() const { return static_cast<TVarKind>(FValue.index()); }
  bool IsNull() const { return Kind() == TVarKind::Null; }
  bool IsArray() const { return Kind() == TVarKind::Array; }
  bool IsOrdinal() const;  // integer, 64-bit integer or Boolean

  // Conversions; each raises EConvertError when the value cannot be converted.
  int32_t ToInt() const;
  int64_t ToInt64() const;
  bool ToBool() const;
  double ToDouble() const;
  TDateTime ToDateTime() const;
  std::string ToString() const;  // null gives the empty string
  const TVariantArray& AsArray() const;  // raises unless an array
  TVariantArray& AsArray();

  // Equality as values: numbers compare numerically across kinds, texts compare
  // with texts, null equals only null.
  friend bool operator==(const TVariant& a, const TVariant& b);

 private:
  std::variant<std::monostate, int32_t, int64_t, bool, double, TDateTime, std::string,
               TVariantArray>
      FValue;
};

// The integer of a variant, or `def` when the variant is null.
int32_t VarToIntDef(const TVariant& v, int32_t def = 0);

// Null gives the empty string, anything else its text.
inline std::string VarToStr(const TVariant& v) { return v.ToString(); }

}  // namespace olm
