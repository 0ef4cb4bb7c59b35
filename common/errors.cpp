/*
 * Builds an ENError either from ready fields or from one text with markers, which ParseMarkerForm
 * splits into message, alternative and extra information.
 */
#include "common/errors.h"

namespace olm {

namespace {

constexpr std::string_view kAlterMsgMarker = "<ALTERMSG>";
constexpr std::string_view kExInfoMarker = "<EXINFO>";

struct TMarkerParts {
  std::string Msg, AlterMsg, ExInfo;
};

TMarkerParts ParseMarkerForm(const std::string& text) {
  TMarkerParts parts;
  const size_t alter = text.find(kAlterMsgMarker);
  const bool hasAlter = alter != std::string::npos;
  std::string rest = text;
  if (hasAlter) {
    parts.Msg = text.substr(0, alter);
    rest = text.substr(alter + kAlterMsgMarker.size());
  }
  // Searched only after the alternative marker, if there is one; an extra marker placed before it
  // stays in the message as plain text.
  const size_t exInfo = rest.find(kExInfoMarker);
  std::string beforeExInfo = rest;
  if (exInfo != std::string::npos) {
    parts.ExInfo = rest.substr(exInfo + kExInfoMarker.size());
    beforeExInfo = rest.substr(0, exInfo);
  }
  (hasAlter ? parts.AlterMsg : parts.Msg) = std::move(beforeExInfo);
  return parts;
}

}  // namespace

ENError::ENError(std::string source, std::string msg, std::string info, int32_t code)
    : Exception(std::move(source)), FCode(code), FMsg(std::move(msg)), FInfo(std::move(info)) {}

ENError::ENError(const std::string& text, int32_t code) : Exception(text), FCode(code) {
  TMarkerParts parts = ParseMarkerForm(text);
  FMsg = std::move(parts.Msg);
  FInfo = std::move(parts.AlterMsg);
  FParams = std::move(parts.ExInfo);
}

void ENError::AddIgnoreParam(std::string code, std::string param) {
  if (!FIgnoreParams) FIgnoreParams.emplace();
  FIgnoreParams->push_back({std::move(code), std::move(param)});
}

// The shared empty list lets callers hold a reference even when there are no pairs; a reference to
// real pairs lasts no longer than the error.
const TIgnoreParams& ENError::IgnoreParams() const {
  static const TIgnoreParams kNone;
  return FIgnoreParams ? *FIgnoreParams : kNone;
}

}  // namespace olm
