// "widgets.ocx": two working classes, one listed class that the factory does not
// serve, and one whose objects cannot be made.

#include <stdexcept>

#include "tests/updater/server/test_libraries/test_widget.h"

namespace olm::test {
namespace {

using platform::TClassEntry;
using platform::TComObject;
using platform::TGUID;

class TWidget final : public TComObject<IWidget> {
 public:
  static constexpr const char* ClassName = "Widget";
  static constexpr TGUID ClassId = kWidgetClassId;
  const char* Name() noexcept override { return ClassName; }
};

class TGadget final : public TComObject<IWidget> {
 public:
  static constexpr const char* ClassName = "Gadget";
  static constexpr TGUID ClassId = kGadgetClassId;
  const char* Name() noexcept override { return ClassName; }
};

// Unlike Ghost, this class is part of the class table below, so the failure comes from its
// constructor and not from a missing table entry.
class TBroken final : public TComObject<IWidget> {
 public:
  static constexpr const char* ClassName = "Broken";
  static constexpr TGUID ClassId = kBrokenClassId;
  TBroken() { throw std::runtime_error("cannot be made"); }
  const char* Name() noexcept override { return ClassName; }
};

// A named array is needed here because a string literal cannot be a template argument.
constexpr char kLibrary[] = "WidgetsLib";
using TFactories = platform::TClassTable<kLibrary, TWidget, TGadget, TBroken>;

// Written by hand and not derived from TFactories, which is what lets Ghost appear here without a
// type behind it. A class added to the table is listed only if it gets a row here too.
constexpr TClassEntry kListed[] = {
    {kLibrary, "Widget", kWidgetClassId},
    {kLibrary, "Gadget", kGadgetClassId},
    {kLibrary, "Ghost", kGhostClassId},
    {kLibrary, "Broken", kBrokenClassId},
};

}  // namespace
}  // namespace olm::test

OLM_COM_EXPORT std::int32_t DllGetClassObject(const olm::platform::TGUID* clsid, const olm::platform::TGUID* iid,
                                              void** out) {
  return olm::test::TFactories::GetClassObject(clsid, iid, out);
}

// Hands out a pointer to the static array with a count of 4. The caller owns nothing and may use
// the entries only while the library stays loaded.
OLM_COM_EXPORT std::int32_t DllGetClassList(const olm::platform::TClassEntry** entries, std::int32_t* count) {
  *entries = olm::test::kListed;
  *count = static_cast<std::int32_t>(std::size(olm::test::kListed));
  return olm::platform::S_OK;
}
