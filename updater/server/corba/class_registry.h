#pragma once
// The class registry: creates COM-like objects straight from library files, without
// any system registration. A library lists its classes (DllGetClassList, in place
// of a type library); the registry maps each upper-cased "library.class" name to
// its class identifier and each identifier to the library file, and creates
// objects through the library's DllGetClassObject and class factory.
//
// Libraries that the registry loads stay loaded until UnloadLibrary or the
// registry's end, so objects created from them stay valid.
//
// Threads: registration belongs to start-up; creation may run on any thread (one
// mutex guards the maps and the loaded libraries).

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/dynamic_library.h"

namespace olm {

// The error texts of the registry.
inline constexpr char kNoClassFactoryText[] =
    "Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован";
inline constexpr char kCreateObjectErrorText[] = "Ошибка при создании COM-объекта:";

class TClassRegistry {
 public:
  TClassRegistry() = default;
  TClassRegistry(const TClassRegistry&) = delete;
  TClassRegistry& operator=(const TClassRegistry&) = delete;

  // Registers every class that the library `fileName` lists, under the file name
  // as given; a later registration of a name or identifier wins. The library is
  // loaded (and stays loaded). A load failure, or a library without a class list,
  // raises EOSError; a failing class list raises EOSError with EINVAL.
  void RegisterLibrary(const std::string& fileName);
  // Registers every file that matches `mask` (the name part matched with "*" and
  // "?", without regard to case) in `folder`: both normalised (NormalizePath),
  // the folder given a trailing delimiter when not empty, the file registered as
  // folder + found name. A folder that does not exist gives no files.
  void RegisterFiles(std::string_view folder, std::string_view mask);

  // A new object of class `classId` (interface IUnknown). A registered class is
  // made by its library's factory; errors of that path (load failure, missing
  // export: EOSError; failing DllGetClassObject: kNoClassFactoryText; failing
  // CreateInstance: the code) have appended CR CR kCreateObjectErrorText, CR
  // "Библиотека: " file, CR "Класс: " braced identifier. An unregistered class
  // raises "Класс {...} не зарегистрирован.".
  platform::TComPtr<platform::IUnknown> CreateObject(const platform::TGUID& classId);
  // The same by "library.class" name in any case; "Класс <name> не
  // зарегистрирован." for an unknown name.
  platform::TComPtr<platform::IUnknown> CreateObject(std::string_view className);

  bool IsRegistered(const platform::TGUID& classId) const;
  std::optional<platform::TGUID> ClassIdOf(std::string_view className) const;
  std::optional<std::string> LibraryOf(const platform::TGUID& classId) const;
  bool IsLoaded(const std::string& fileName) const;

  // Releases the registry's hold of the library `fileName` (unloads it when
  // nothing else holds it); false when the registry did not hold it. Objects of the
  // library must all be released first.
  bool UnloadLibrary(const std::string& fileName);

 private:
  // The registry's library `fileName`, loaded on first use. Under FLock.
  platform::TDynamicLibrary& Library(const std::string& fileName);

  mutable std::mutex FLock;
  std::map<std::string, platform::TGUID> FClassIds;  // upper-cased name -> class
  std::map<platform::TGUID, std::string> FFiles;     // class -> library file
  std::map<std::string, platform::TDynamicLibrary> FLoaded;
};

// The class libraries of the client environment: every file matching an entry of
// `libPath` (split with SplitDelimited at ";"; masks relative to `programFolder`,
// which is the current folder meanwhile), or, when it has no entries, every
// "*.ocx" file of `programFolder`. Errors of a registration propagate.
void RegisterClassLibraries(const std::string& libPath, const std::filesystem::path& programFolder,
                            TClassRegistry& registry);

// The process-wide registry of the updater: created on first use; it and its
// libraries live until the process ends.
TClassRegistry& ClassRegistry();

// A temporary copy of a library whose classes are registered from the copy, so
// that the original file stays free to be replaced. The destructor unloads the
// copy once and deletes it, whatever happened in between.
class TRegisteredLibraryCopy {
 public:
  // Copies `source` to `copy` (overwriting) and registers the copy with
  // `registry`. When the copy or the registration fails, the copy is removed
  // and the error propagates.
  TRegisteredLibraryCopy(const std::filesystem::path& source, const std::filesystem::path& copy,
                         TClassRegistry& registry);
  ~TRegisteredLibraryCopy();
  TRegisteredLibraryCopy(const TRegisteredLibraryCopy&) = delete;
  TRegisteredLibraryCopy& operator=(const TRegisteredLibraryCopy&) = delete;

  const std::filesystem::path& Path() const { return FCopy; }

 private:
  void Remove() noexcept;

  std::filesystem::path FCopy;
  TClassRegistry& FRegistry;
};

}  // namespace olm
