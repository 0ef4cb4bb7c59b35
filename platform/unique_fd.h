#pragma once
// A file descriptor closed on every way out of its scope.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace olm::platform {

class TUniqueFd {
 public:
  explicit TUniqueFd(int fd = -1) : FFd(fd) {}
  ~TUniqueFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) {
      if (FFd >= 0) ::close(FFd);
      FFd = other.FFd;
      other.FFd = -1;
    }
    return *this;
  }

  int Get() const { return FFd; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(FFd, -1); }
  bool Valid() const { return FFd >= 0; }
  // Closes now, so that a failing close is seen.
  std::error_code Close() {
    const int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }

 private:
  int FFd;
};

}  // namespace olm::platform
