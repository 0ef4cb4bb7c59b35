/*
 * Turns an HTTP call into a TWireRequest on one of two paths. A "method" header selects the raw
 * path, with method and session from the headers and the task from the body; without it the body
 * is read as a form. Both paths fill the same members, after which the session text is parsed and
 * the method checked. The first failure is kept in Error and stops the later checks.
 */
#include "standins/appserver/wire_request.h"

#include <charconv>

#include "common/strings.h"
#include "standins/appserver/gzip_frame.h"

namespace olm::appserver {

std::optional<std::string> THttpCall::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers)
    if (SameText(key, name)) return value;
  return std::nullopt;
}

// Names must match exactly, unlike header names, and a repeated field gives its first value. The
// pointer leads into Fields, so it is valid only while that list is unchanged.
const std::string* TWireRequest::Field(std::string_view name) const {
  for (const auto& [key, value] : Fields)
    if (key == name) return &value;
  return nullptr;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseSessionId(TWireRequest& request) {
  const std::string& text = request.SessionIdText;
  if (text.empty()) return true;
  // Empty text has left SessionId at 0 by now. A minus sign is accepted, but blanks, a plus sign
  // or a value beyond 64 bits fail, and the end check refuses "12x".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), request.SessionId);
  return ec == std::errc() && end == text.data() + text.size();
}

void DecodeRawCall(const THttpCall& call, TWireRequest& request) {
  request.Shape = EShape::Raw;
  request.Method = call.Header("method").value_or("");
  request.SessionIdText = call.Header("sessionid").value_or("");
  request.Compressed = HasFrameMagic(call.Body);
  try {
    request.Task = DecompressFrame(call.Body);
  } catch (const EBadFrame& e) {
    request.Error = std::string("bad compressed body: ") + e.what();
  }
}

void DecodeFormCall(const THttpCall& call, TWireRequest& request) {
  request.Shape = EShape::Form;
  std::optional<TFieldList> fields = DecodeForm(call.Body);
  if (!fields) {
    request.Error = "malformed form body";
    return;
  }
  request.Fields = std::move(*fields);
  if (const std::string* method = request.Field("method")) request.Method = *method;
  if (const std::string* session = request.Field("sessionid")) request.SessionIdText = *session;
  if (const std::string* task = request.Field("task")) request.Task = *task;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // Two characters must follow the percent sign: "%4" fails here, while "%41" gives 4 * 16 + 1
      // = 65, the letter A.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::optional<TFieldList> DecodeForm(std::string_view body) {
  TFieldList fields;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or
    // value.
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first equals sign divides: "a=b=c" has the value "b=c", and a name without one gets
    // an empty value.
    const size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq));
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

TWireRequest DecodeWireRequest(const THttpCall& call) {
  TWireRequest request;
  // The header's presence decides, not its value: an empty one still selects the raw path.
  if (call.Header("method"))
    DecodeRawCall(call, request);
  else
    DecodeFormCall(call, request);
  if (request.Error.empty() && !ParseSessionId(request))
    request.Error = "sessionid is not an integer: " + request.SessionIdText;
  if (request.Error.empty() && request.Method.empty()) request.Error = "no method given";
  return request;
}

}  // namespace olm::appserver
