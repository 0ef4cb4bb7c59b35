#pragma once
// A shared library loaded into the process (dlopen with RTLD_NOW | RTLD_LOCAL), kept
// loaded for the life of the object. Each object holds one reference of the loader:
// the code is unmapped when the last one is released.

#include <filesystem>
#include <string>

namespace olm::platform {

class TDynamicLibrary {
 public:
  // Loads the library `path` (made absolute, so the loader never searches its
  // library paths for it). On failure raises EOSError with the code that tells why
  // (ENOENT missing, EACCES unreadable, EISDIR a folder, ENOEXEC not an ELF file,
  // ELIBACC a library it needs cannot be loaded, ELIBBAD any other refusal of the
  // loader) and the suffix CR + the full path, so its message reads
  // "System Error.  Code: <code>.\r\n<system text>\r<path>".
  explicit TDynamicLibrary(const std::filesystem::path& path);
  TDynamicLibrary(TDynamicLibrary&& other) noexcept;
  TDynamicLibrary& operator=(TDynamicLibrary&& other) noexcept;
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;
  ~TDynamicLibrary();

  // Whether the loader holds the library `path` already (without loading it).
  static bool IsLoaded(const std::filesystem::path& path);

  const std::filesystem::path& Path() const { return FPath; }
  bool Loaded() const { return FHandle != nullptr; }
  // Releases this object's reference now; nothing happens when already released.
  void Unload() noexcept;

  // The address of the export `name`, or nullptr when there is none.
  void* TrySymbol(const char* name) const noexcept;
  // The same, raising EOSError (ENOSYS, suffix CR + the library path) when missing.
  void* Symbol(const char* name) const;
  // Symbol() as a function pointer: Function<int32_t(int32_t)>("Name").
  template <class TSignature>
  TSignature* Function(const char* name) const {
    return reinterpret_cast<TSignature*>(Symbol(name));
  }
  template <class TSignature>
  TSignature* TryFunction(const char* name) const noexcept {
    return reinterpret_cast<TSignature*>(TrySymbol(name));
  }

 private:
  std::filesystem::path FPath;
  void* FHandle = nullptr;
};

}  // namespace olm::platform
