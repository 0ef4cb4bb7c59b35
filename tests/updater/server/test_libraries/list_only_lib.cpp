// "listonly.ocx": lists a class but exports no DllGetClassObject.

#include "tests/updater/server/test_libraries/test_widget.h"

namespace {
constexpr olm::platform::TClassEntry kListed[] = {{"ListOnlyLib", "Thing", olm::test::kThingClassId}};
}  // namespace

OLM_COM_EXPORT std::int32_t DllGetClassList(const olm::platform::TClassEntry** entries, std::int32_t* count) {
  *entries = kListed;
  *count = 1;
  return olm::platform::S_OK;
}
