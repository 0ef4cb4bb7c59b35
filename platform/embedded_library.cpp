#include "platform/embedded_library.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exception.h"
#include "platform/unique_fd.h"

namespace olm::platform {

namespace {

void WriteAll(int fd, std::span<const unsigned char> bytes, const char* name) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw EOSError::Last(std::string("\r") + name);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

}  // namespace

TEmbeddedLibrary::TEmbeddedLibrary(std::span<const unsigned char> image, const char* name) {
  TUniqueFd file(::memfd_create(name, MFD_CLOEXEC));
  if (!file.Valid()) throw EOSError::Last(std::string("\r") + name);
  WriteAll(file.Get(), image, name);
  // The loader opens the memory file through its descriptor's name. It takes a name
  // it has loaded before for that library, so the descriptor stays open as long as
  // the library stays loaded, for good: no later image gets its number.
  const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
  FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (FHandle == nullptr) {
    const char* text = ::dlerror();
    throw Exception(std::string(name) + ": " + (text ? text : "the loader refused the library"));
  }
  file.Release();
}

void* TEmbeddedLibrary::Symbol(const char* symbol) const {
  ::dlerror();
  void* address = ::dlsym(FHandle, symbol);
  if (address == nullptr) throw Exception(std::string("no export ") + symbol + " in an embedded library");
  return address;
}

}  // namespace olm::platform
