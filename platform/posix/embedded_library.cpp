#include "platform/embedded_library.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/posix/unique_fd.h"

namespace olm::platform {

TEmbeddedLibrary::TEmbeddedLibrary(std::span<const unsigned char> image, const char* name) {
  TFileHandle file(::memfd_create(name, MFD_CLOEXEC));
  if (!file.Valid()) throw EOSError::Last(std::string("\r") + name);
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  if (const std::error_code ec = WriteAllAt(file, bytes, 0))
    throw EOSError::FromCode(ec.value(), std::string("\r") + name);
  // The loader opens the memory file through its descriptor's name. It takes a name
  // it has loaded before for that library, so the descriptor stays open as long as
  // the library stays loaded, for good: no later image gets its number.
  const std::string path = "/proc/self/fd/" + std::to_string(posix::FdOf(file));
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
