#include "common/variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/strings.h"
#include "platform/exception.h"

namespace olm {

namespace {

EConvertError NotAnInteger(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid integer value");
}

EConvertError NotAFloat(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid floating point value");
}

EConvertError CannotConvert(const char* from, const char* to) {
  return EConvertError(std::string("Could not convert variant of type (") + from +
                       ") into type (" + to + ")");
}

const char* KindName(TVarKind kind) {
  switch (kind) {
    case TVarKind::Null: return "Null";
    case TVarKind::Integer: return "Integer";
    case TVarKind::Int64: return "Int64";
    case TVarKind::Boolean: return "Boolean";
    case TVarKind::Double: return "Double";
    case TVarKind::DateTime: return "Date";
    case TVarKind::String: return "String";
    case TVarKind::Array: return "Array";
  }
  return "Unknown";
}

int64_t ParseInt64(const std::string& text) {
  const std::string t = Trim(text);
  int64_t value = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars takes a minus sign but no plus, so a plus is stepped over. A lone "+" then leaves
  // no digits and fails.
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (t.empty() || ec != std::errc() || ptr != last) throw NotAnInteger(text);
  return value;
}

double ParseDouble(const std::string& text) {
  const std::string t = Trim(text);
  double value = 0;
  // from_chars ignores the locale: the decimal sign is a point, and "1,5" stops at the comma and
  // is refused because ptr is not at the end.
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) throw NotAFloat(text);
  return value;
}

std::string FloatToText(double v) {
  char buf[64];
  // Shortest text that reads back as the same number.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("NAN");
}

}  // namespace

bool TVariant::IsOrdinal() const {
  const TVarKind k = Kind();
  return k == TVarKind::Integer || k == TVarKind::Int64 || k == TVarKind::Boolean;
}

int64_t TVariant::ToInt64() const {
  // Kind() is the index of the held alternative, so TVarKind must list its kinds in the order of
  // FValue's types; otherwise std::get would throw.
  switch (Kind()) {
    case TVarKind::Null: return 0;
    case TVarKind::Integer: return std::get<int32_t>(FValue);
    case TVarKind::Int64: return std::get<int64_t>(FValue);
    case TVarKind::Boolean: return std::get<bool>(FValue) ? -1 : 0;
    case TVarKind::Double:
    case TVarKind::DateTime: {
      const double d = ToDouble();
      // The limit lies just below 2^63, about 9.223e18, so llround gets only values that fit; NaN
      // and the infinities are refused too.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw CannotConvert(KindName(Kind()), "Int64");
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(d);
    }
    case TVarKind::String: return ParseInt64(std::get<std::string>(FValue));
    case TVarKind::Array: break;
  }
  throw CannotConvert(KindName(Kind()), "Int64");
}

int32_t TVariant::ToInt() const {
  const int64_t v = ToInt64();
  // Checked before the cast, which would silently change the value: 3000000000 raises. For a
  // string the error quotes the text, for other kinds it names the types.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    if (Kind() == TVarKind::String) throw NotAnInteger(std::get<std::string>(FValue));
    throw CannotConvert(KindName(Kind()), "Integer");
  }
  return static_cast<int32_t>(v);
}

bool TVariant::ToBool() const {
  switch (Kind()) {
    case TVarKind::Boolean: return std::get<bool>(FValue);
    case TVarKind::String: {
      const std::string t = Trim(std::get<std::string>(FValue));
      if (SameText(t, "true")) return true;
      if (SameText(t, "false")) return false;
      // Texts other than the two words count as numbers: "0.0" is false and "2" is true. The
      // number parser's error is replaced so that the message speaks of a Boolean.
      try {
        return ParseDouble(t) != 0;
      } catch (const EConvertError&) {
        throw EConvertError("'" + t + "' is not a valid boolean value");
      }
    }
    case TVarKind::Double:
    case TVarKind::DateTime: return ToDouble() != 0;
    case TVarKind::Array: throw CannotConvert("Array", "Boolean");
    default: return ToInt64() != 0;
  }
}

double TVariant::ToDouble() const {
  switch (Kind()) {
    case TVarKind::Double: return std::get<double>(FValue);
    case TVarKind::DateTime: return std::get<TDateTime>(FValue).Value;
    case TVarKind::String: return ParseDouble(std::get<std::string>(FValue));
    case TVarKind::Array: throw CannotConvert("Array", "Double");
    // Null and the ordinal kinds arrive here. A 64-bit integer beyond 2^53 may be rounded.
    default: return static_cast<double>(ToInt64());
  }
}

TDateTime TVariant::ToDateTime() const { return TDateTime(ToDouble()); }

std::string TVariant::ToString() const {
  switch (Kind()) {
    case TVarKind::Null: return {};
    case TVarKind::Integer: return std::to_string(std::get<int32_t>(FValue));
    case TVarKind::Int64: return std::to_string(std::get<int64_t>(FValue));
    case TVarKind::Boolean: return std::get<bool>(FValue) ? "True" : "False";
    case TVarKind::Double: return FloatToText(std::get<double>(FValue));
    case TVarKind::DateTime: return DateTimeToStr(std::get<TDateTime>(FValue));
    case TVarKind::String: return std::get<std::string>(FValue);
    case TVarKind::Array: break;
  }
  throw CannotConvert("Array", "String");
}

const TVariantArray& TVariant::AsArray() const {
  if (!IsArray()) throw CannotConvert(KindName(Kind()), "Array");
  return std::get<TVariantArray>(FValue);
}

TVariantArray& TVariant::AsArray() {
  if (!IsArray()) throw CannotConvert(KindName(Kind()), "Array");
  return std::get<TVariantArray>(FValue);
}

bool operator==(const TVariant& a, const TVariant& b) {
  const TVarKind ka = a.Kind(), kb = b.Kind();
  // Tested first because null converts to 0 and would otherwise equal the number 0.
  if (ka == TVarKind::Null || kb == TVarKind::Null) return ka == kb;
  // Different kinds are unequal; two arrays compare element by element through this same operator.
  if (ka == TVarKind::Array || kb == TVarKind::Array) return a.FValue == b.FValue;
  if (ka == TVarKind::String && kb == TVarKind::String)
    return std::get<std::string>(a.FValue) == std::get<std::string>(b.FValue);
  // A text is not parsed here, so "5" differs from 5 and no conversion error can arise.
  if (ka == TVarKind::String || kb == TVarKind::String) return false;
  // Compared as integers, since as doubles 9007199254740992 and 9007199254740993 would be equal.
  if (a.IsOrdinal() && b.IsOrdinal()) return a.ToInt64() == b.ToInt64();
  return a.ToDouble() == b.ToDouble();
}

// Only null takes the default; a text such as "abc" still raises.
int32_t VarToIntDef(const TVariant& v, int32_t def) { return v.IsNull() ? def : v.ToInt(); }

}  // namespace olm
