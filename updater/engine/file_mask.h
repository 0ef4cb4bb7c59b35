#pragma once
// File masks of the resource list: a relative path pattern such as "Reports\*.rpt",
// split into one part per folder level, each part matched against the names of
// that level without regard to case.

#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace olm {

// The directory search's argument error: a mask part it cannot use.
class EArgumentException : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EArgumentException"; }
};

inline constexpr const char* kInvalidSearchPattern = "Invalid characters in search pattern";

// The parts of a mask: NormalizePath, then split at every delimiter. Every part is
// checked: an empty part (a leading delimiter, or a doubled one after normalising),
// a part with a character invalid in file names (< > | " : or a control
// character) or with an unclosed bracket set raises EArgumentException with
// kInvalidSearchPattern. An empty mask gives no parts.
std::vector<std::string> SplitMask(std::string_view mask);

// Raises EArgumentException when `part` cannot serve as one level of a mask.
void CheckMaskPart(std::string_view part);

// True when `name` matches the mask part: "*.*" matches every name; otherwise "*"
// matches any run of characters, "?" one character, "[set]" one character of a set
// of characters and ranges ("[!set]" one character outside it); every other
// character matches itself, all without regard to case. `part` must have passed
// CheckMaskPart.
bool MatchesMask(std::string_view name, std::string_view part);

}  // namespace olm
