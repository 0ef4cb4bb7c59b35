#pragma once
// The interface of the test libraries' widget classes.

#include <cstdint>

#include "platform/com.h"

namespace olm::test {

class IWidget : public platform::IUnknown {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{5E0B1A20-0000-4000-8000-000000000001}");
  // The class's own name, a static text of the library.
  virtual const char* Name() noexcept = 0;

 protected:
  ~IWidget() = default;
};

inline constexpr platform::TGUID kWidgetClassId = platform::MakeGUID("{5E0B1A20-0000-4000-8000-0000000000A1}");
inline constexpr platform::TGUID kGadgetClassId = platform::MakeGUID("{5E0B1A20-0000-4000-8000-0000000000A2}");
// Listed by the library, but its factory does not serve it.
inline constexpr platform::TGUID kGhostClassId = platform::MakeGUID("{5E0B1A20-0000-4000-8000-0000000000A3}");
// Served, but every object creation fails.
inline constexpr platform::TGUID kBrokenClassId = platform::MakeGUID("{5E0B1A20-0000-4000-8000-0000000000A4}");
// The class of the library that lists classes but has no factory export.
inline constexpr platform::TGUID kThingClassId = platform::MakeGUID("{5E0B1A20-0000-4000-8000-0000000000B1}");

}  // namespace olm::test
