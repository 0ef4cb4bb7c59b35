// What a named mutex object is on every system: it moves, and it releases what it
// holds when it goes (Release is each system's own).

#include "platform/named_mutex.h"

#include <utility>

namespace olm::platform {

TNamedMutex::TNamedMutex(TNamedMutex&& other) noexcept
    : FName(std::move(other.FName)), FPath(std::move(other.FPath)), FHeld(std::move(other.FHeld)) {}

TNamedMutex& TNamedMutex::operator=(TNamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    FName = std::move(other.FName);
    FPath = std::move(other.FPath);
    FHeld = std::move(other.FHeld);
  }
  return *this;
}

TNamedMutex::~TNamedMutex() { Release(); }

}  // namespace olm::platform
