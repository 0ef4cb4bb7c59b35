// Dynamic libraries on Windows: LoadLibraryExW from a full path, so the loader
// never searches for the file, and the folder of the library first for what it needs.

#include "platform/dynamic_library.h"

#include <utility>

#include "platform/exception.h"
#include "platform/win32/wide.h"

namespace olm::platform {

// The path is made absolute before the load, so a relative one is resolved against the current
// folder at construction and FPath names the same file in later errors.
TDynamicLibrary::TDynamicLibrary(const std::filesystem::path& path) : FPath(std::filesystem::absolute(path)) {
  FHandle = ::LoadLibraryExW(FPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (FHandle == nullptr)
    throw EOSError::FromCode(static_cast<int>(::GetLastError()), "\r" + win32::Utf8(FPath.wstring()));
}

TDynamicLibrary::TDynamicLibrary(TDynamicLibrary&& other) noexcept
    : FPath(std::move(other.FPath)), FHandle(std::exchange(other.FHandle, nullptr)) {}

// The library held so far is freed before the other handle is taken. Without the self check,
// Unload would free the very library that is to be kept.
TDynamicLibrary& TDynamicLibrary::operator=(TDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    FPath = std::move(other.FPath);
    FHandle = std::exchange(other.FHandle, nullptr);
  }
  return *this;
}

TDynamicLibrary::~TDynamicLibrary() { Unload(); }

// GetModuleHandleW adds no reference, so a true answer does not keep the library loaded.
bool TDynamicLibrary::IsLoaded(const std::filesystem::path& path) {
  return ::GetModuleHandleW(std::filesystem::absolute(path).c_str()) != nullptr;
}

// Clearing FHandle makes a second call harmless; the null check covers an object whose handle was
// moved away.
void TDynamicLibrary::Unload() noexcept {
  if (FHandle != nullptr) ::FreeLibrary(static_cast<HMODULE>(FHandle));
  FHandle = nullptr;
}

void* TDynamicLibrary::TrySymbol(const char* name) const noexcept {
  if (FHandle == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(FHandle), name));
}

void* TDynamicLibrary::Symbol(const char* name) const {
  void* address = TrySymbol(name);
  if (address == nullptr)
    throw EOSError::FromCode(ERROR_PROC_NOT_FOUND, "\r" + win32::Utf8(FPath.wstring()));
  return address;
}

}  // namespace olm::platform
