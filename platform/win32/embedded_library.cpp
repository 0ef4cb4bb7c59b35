// An embedded library on Windows: the loader maps only files, so the image is
// written to the user's private temporary folder and loaded from there.

#include "platform/embedded_library.h"

#include <string>

#include "platform/durable_file.h"
#include "platform/exception.h"
#include "platform/runtime_dir.h"
#include "platform/win32/wide.h"

namespace olm::platform {

TEmbeddedLibrary::TEmbeddedLibrary(std::span<const unsigned char> image, const char* name) {
  const std::filesystem::path file =
      PrivateTempFolder() / (std::string(name) + "-" + std::to_string(::GetCurrentProcessId()) + ".dll");
  WriteFileDurably(file, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  FHandle = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (FHandle == nullptr) throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + std::string(name));
}

void* TEmbeddedLibrary::Symbol(const char* symbol) const {
  void* address = reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(FHandle), symbol));
  if (address == nullptr) throw Exception(std::string("No export ") + symbol);
  return address;
}

}  // namespace olm::platform
