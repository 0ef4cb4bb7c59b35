#pragma once
// Parameters of server calls and their form encoding
// ("name=value&name=value", the body of a form POST).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/variant.h"

namespace olm {

struct TfxHttpParam {
  std::string Name;
  TVariant Value;
};

// An ordered list of named values; names are unique without regard to case.
// A value type; not shared between threads.
class TfxHttpParams {
 public:
  void Clear();
  // Replaces the value of an existing name, otherwise appends the entry.
  void SetValue(std::string_view name, TVariant value);
  // Sets every entry of `other`, in its order.
  void Add(const TfxHttpParams& other);

  std::size_t Count() const { return FParams.size(); }
  // Raises EConvertError for an index out of range.
  const TfxHttpParam& Item(std::size_t index) const;

  // Entries joined with "&" in list order: the name as it stands, then, unless the
  // value is null, "=" and the value's text (a date-time in DateTimeToParamText,
  // anything else through EncodeFormValue).
  std::string EncodeFormParams() const;

 private:
  std::vector<TfxHttpParam> FParams;
};

// Each printable ASCII character that is neither a letter nor a digit becomes "%"
// and two upper-case hexadecimal digits; every other character stays as it is.
std::string EncodeFormValue(std::string_view text);

// "YYYY-MM-DD" for a positive date part, "HH:MM:SS.ZZZ" for a positive time part,
// joined by "T" when both are present; empty for neither.
std::string DateTimeToParamText(TDateTime dt);

}  // namespace olm
