// The signing service's request body reader against the reference parser: ParseBody
// takes a body exactly when nlohmann's parser with the same depth limit takes it,
// and then gives the same document down to each number's kind and text; a refused
// body raises the service's own Exception only.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/exception.h"
#include "quill/service/json_methods.h"

namespace {

struct ETooDeep {};

// What the reference parser makes of the bytes: nothing when it refuses them.
std::optional<nlohmann::json> Reference(std::string_view bytes) {
  const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= olm::kMaxJsonDepth) throw ETooDeep();
    return true;
  };
  try {
    nlohmann::json body = nlohmann::json::parse(bytes.begin(), bytes.end(), limitDepth, true);
    if (body.is_object()) return body;
  } catch (const ETooDeep&) {
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<nlohmann::json> expected = Reference(bytes);
  try {
    const olm::TJsonBody body = olm::ParseBody(bytes);
    if (!expected || body != *expected) std::abort();
    const auto dump = [](const nlohmann::json& json) {
      return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (dump(body) != dump(*expected)) std::abort();
  } catch (const olm::Exception&) {
    if (expected) std::abort();
  }
  return 0;
}
