#pragma once
// An open file of the system, closed on every way out of its scope: a descriptor on
// POSIX, a HANDLE on Windows, held as a number either way. Also the waitable object
// (a pipe, a timer, a socket, an event) that a main loop watches.
//
// Threads: one owner; the handle itself may be used from any thread the owner allows.

#include <cstdint>
#include <system_error>
#include <utility>

namespace olm::platform {

// Something a main loop can wait for, not owned: a descriptor that turns readable on
// POSIX, an object that turns signalled on Windows.
struct TWaitable {
  std::intptr_t Native = -1;
  friend bool operator==(TWaitable, TWaitable) = default;
};

class TFileHandle {
 public:
  // The system's own value: a descriptor, or a HANDLE's bits. -1 (also Windows'
  // INVALID_HANDLE_VALUE) holds nothing.
  using TNative = std::intptr_t;
  static constexpr TNative kInvalid = -1;

  TFileHandle() = default;
  // Takes ownership of `native`.
  explicit TFileHandle(TNative native) : FNative(native) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  TFileHandle(TFileHandle&& other) noexcept : FNative(other.Release()) {}
  TFileHandle& operator=(TFileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      FNative = other.Release();
    }
    return *this;
  }

  TNative Native() const { return FNative; }
  bool Valid() const { return FNative != kInvalid; }
  // Gives the handle up without closing it.
  TNative Release() { return std::exchange(FNative, kInvalid); }
  // Closes now, so that a failing close is seen; holds nothing afterwards.
  std::error_code Close();
  // A second handle to the same open file, not inherited by programs we start;
  // holds nothing when the system refuses.
  TFileHandle Duplicate() const;
  TWaitable Waitable() const { return TWaitable{FNative}; }

 private:
  void Reset() noexcept;

  TNative FNative = kInvalid;
};

}  // namespace olm::platform
