#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/exception.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// dlopen does not report an error code, so the code is derived from the file itself
// and from whether the loader's text is about this file or about a library it needs
// (glibc begins the text with the name of the file that failed).
int LoadErrorCode(const std::string& path, std::string_view loaderText) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  char magic[4] = {};
  const bool isFolder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  const bool isElf = !isFolder && read(fd, magic, sizeof magic) == sizeof magic &&
                     std::memcmp(magic, "\x7f" "ELF", sizeof magic) == 0;
  close(fd);
  if (isFolder) return EISDIR;
  if (!isElf) return ENOEXEC;
  return loaderText.starts_with(path + ":") ? ELIBBAD : ELIBACC;
}

}  // namespace

TDynamicLibrary::TDynamicLibrary(const fs::path& path) : FPath(fs::absolute(path)) {
  FHandle = dlopen(FPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle != nullptr) return;
  const char* loaderText = dlerror();
  throw EOSError::FromCode(LoadErrorCode(FPath.string(), loaderText ? loaderText : ""),
                           "\r" + FPath.string());
}

TDynamicLibrary::TDynamicLibrary(TDynamicLibrary&& other) noexcept
    : FPath(std::move(other.FPath)), FHandle(std::exchange(other.FHandle, nullptr)) {}

TDynamicLibrary& TDynamicLibrary::operator=(TDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    FPath = std::move(other.FPath);
    FHandle = std::exchange(other.FHandle, nullptr);
  }
  return *this;
}

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

bool TDynamicLibrary::IsLoaded(const fs::path& path) {
  void* handle = dlopen(fs::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) {
    dlerror();  // clear the loader's text
    return false;
  }
  dlclose(handle);  // RTLD_NOLOAD took a reference too
  return true;
}

void TDynamicLibrary::Unload() noexcept {
  if (FHandle != nullptr) dlclose(std::exchange(FHandle, nullptr));
}

void* TDynamicLibrary::TrySymbol(const char* name) const noexcept {
  if (FHandle == nullptr) return nullptr;
  void* address = dlsym(FHandle, name);
  if (address == nullptr) dlerror();
  return address;
}

void* TDynamicLibrary::Symbol(const char* name) const {
  void* address = TrySymbol(name);
  if (address == nullptr) throw EOSError::FromCode(ENOSYS, "\r" + FPath.string());
  return address;
}

}  // namespace olm::platform
