/*
 * Keeps the parameters of a server call in a flat list and turns them into the text of a form
 * body. SetValue is the one way in, for Add as well, so it alone keeps the names unique.
 * EncodeFormParams walks the list and picks a text form for each value: date-times have their own,
 * other values are percent-escaped.
 */
#include "updater/server/http/http_params.h"

#include <cmath>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return platform::FoldText(a) == platform::FoldText(b);
}

bool NeedsEscape(unsigned char ch) {
  return (ch >= ' ' && ch <= '/') || (ch >= ':' && ch <= '@') || (ch >= '[' && ch <= '`') ||
         (ch >= '{' && ch <= '~');
}

}  // namespace

void TfxHttpParams::Clear() { FParams.clear(); }

// A hit changes only the value, so the entry keeps its place and first spelling: setting "A", "B",
// then "a" leaves "A", "B".
void TfxHttpParams::SetValue(std::string_view name, TVariant value) {
  for (TfxHttpParam& param : FParams) {
    if (SameName(param.Name, name)) {
      param.Value = std::move(value);
      return;
    }
  }
  if (FParams.size() == FParams.capacity()) FParams.reserve(FParams.size() + 8);
  FParams.push_back({std::string(name), std::move(value)});
}

void TfxHttpParams::Add(const TfxHttpParams& other) {
  for (const TfxHttpParam& param : other.FParams) SetValue(param.Name, param.Value);
}

const TfxHttpParam& TfxHttpParams::Item(std::size_t index) const {
  if (index >= FParams.size())
    throw EConvertError("List index out of bounds (" + std::to_string(index) + ")");
  return FParams[index];
}

std::string TfxHttpParams::EncodeFormParams() const {
  std::string result;
  for (const TfxHttpParam& param : FParams) {
    if (!result.empty()) result += '&';
    result += param.Name;
    if (param.Value.IsNull()) continue;
    result += '=';
    // Date-times skip the escaping, so "-" and ":" stay. A zero date-time gives "name=", while a
    // null gives "name" alone.
    if (param.Value.Kind() == TVarKind::DateTime)
      result += DateTimeToParamText(param.Value.ToDateTime());
    else
      result += EncodeFormValue(param.Value.ToString());
  }
  return result;
}

std::string EncodeFormValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  // Bytes of multi-byte UTF-8 characters are all above 127 and stay as they are.
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (!NeedsEscape(ch)) {
      result += c;
      continue;
    }
    // For "&", code 0x26, the halves 2 and 6 give "%26".
    result += '%';
    result += kHex[ch >> 4];
    result += kHex[ch & 0x0F];
  }
  return result;
}

std::string DateTimeToParamText(TDateTime dt) {
  // A value of 0.5 has no date part, so its text is a time without "T". A negative value such as
  // -1.25 splits into -1 and -0.25, neither above zero, and gives an empty text.
  const double datePart = std::trunc(dt.Value);
  const bool hasDate = datePart > 0;
  const bool hasTime = dt.Value - datePart > 0;
  if (!hasDate && !hasTime) return {};
  const TDateParts parts = DecodeDateTime(dt);
  char buffer[64];
  std::string result;
  if (hasDate) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
    result = buffer;
  }
  if (hasTime) {
    std::snprintf(buffer, sizeof buffer, "%s%02d:%02d:%02d.%03d", hasDate ? "T" : "", parts.Hour,
                  parts.Minute, parts.Second, parts.Millisecond);
    result += buffer;
  }
  return result;
}

}  // namespace olm
