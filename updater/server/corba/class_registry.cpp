/*
 * Builds objects from library files by keeping three maps: upper-cased name to class identifier,
 * identifier to file, and file to loaded library. Registration loads a library and copies its
 * class list into the first two maps; creation walks them the other way, from name to identifier
 * to file, and then asks that library for a class factory. One non-recursive mutex guards the
 * maps, so a method that holds it must not call a public method of the registry. A library can
 * also be registered from a temporary copy, which is unloaded and deleted with its owner object.
 */
#include "updater/server/corba/class_registry.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "common/strings.h"
#include "platform/exception.h"
#include "updater/server/corba/com_error.h"

namespace olm {

namespace fs = std::filesystem;
using platform::TComPtr;
using platform::TGUID;

namespace {

constexpr char kClassListExport[] = "DllGetClassList";
constexpr char kClassObjectExport[] = "DllGetClassObject";

std::string NotRegisteredText(std::string_view what) {
  return "Класс " + std::string(what) + " не зарегистрирован.";
}

// CR CR, the heading, and the library and class lines.
std::string CreateErrorSuffix(const std::string& fileName, const TGUID& classId) {
  return std::string("\r\r") + kCreateObjectErrorText + "\rБиблиотека: " + fileName +
         "\rКласс: " + classId.ToString();
}

struct TListedClass {
  std::string Name;  // upper-cased "library.class"
  TGUID ClassId;
};

// Copies the library's own table into strings and identifiers of ours, so the result does not
// depend on the library's memory.
std::vector<TListedClass> ListClasses(const platform::TDynamicLibrary& library) {
  auto* list = library.Function<platform::TDllGetClassList>(kClassListExport);
  const platform::TClassEntry* entries = nullptr;
  std::int32_t count = 0;
  // A null table is accepted with a count of 0, which gives an empty list; with a positive count
  // it is treated as a failed call, because the loop below would read through it.
  if (platform::Failed(list(&entries, &count)) || (entries == nullptr && count > 0))
    throw EOSError::FromCode(EINVAL, "\r" + library.Path().string());
  std::vector<TListedClass> classes;
  for (std::int32_t i = 0; i < count; ++i) {
    const platform::TClassEntry& entry = entries[i];
    // A null name part counts as empty, so the joined name has its dot in any case: a null library
    // name with class "Foo" is listed as ".FOO".
    const std::string name = std::string(entry.LibraryName ? entry.LibraryName : "") + "." +
                             (entry.ClassName ? entry.ClassName : "");
    classes.push_back({UpperCaseAscii(name), entry.ClassId});
  }
  return classes;
}

// The names in `folder` (native, may be empty for the current one) that match
// the name pattern `pattern`, in sorted order.
std::vector<std::string> MatchingNames(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  // Errors end the scan quietly, so a missing folder gives an empty list. The increment sets `ec`
  // anew, so an entry whose type cannot be read is skipped without ending the loop.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = it->path().filename().string();
    // FNM_PERIOD keeps hidden files out of wildcard matches: "*.ocx" finds "A.OCX" but not
    // ".a.ocx".
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) names.push_back(name);
  }
  // Directory order is unspecified. Since a later registration wins, sorting makes the winner
  // among files with the same class predictable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

platform::TDynamicLibrary& TClassRegistry::Library(const std::string& fileName) {
  auto it = FLoaded.find(fileName);
  // The library is constructed before the insertion, so a failed load leaves no entry and the next
  // call tries again. References into a std::map survive later insertions, so the result stays
  // valid until this file is unloaded.
  if (it == FLoaded.end()) it = FLoaded.emplace(fileName, platform::TDynamicLibrary(fileName)).first;
  return it->second;
}

void TClassRegistry::RegisterLibrary(const std::string& fileName) {
  std::lock_guard lock(FLock);
  // The whole list is read before the maps change, so a failing class list leaves earlier
  // registrations as they were.
  const std::vector<TListedClass> classes = ListClasses(Library(fileName));
  for (const TListedClass& listed : classes) {
    FClassIds[listed.Name] = listed.ClassId;
    FFiles[listed.ClassId] = fileName;
  }
}

void TClassRegistry::RegisterFiles(std::string_view folder, std::string_view mask) {
  std::string base = NormalizePath(folder);
  if (!base.empty() && base.back() != kPathDelim) base += kPathDelim;
  const std::string full = base + NormalizePath(mask);
  const size_t slash = full.rfind(kPathDelim);
  const std::string dir = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? full : full.substr(slash + 1);
  for (const std::string& name : MatchingNames(dir, pattern)) RegisterLibrary(dir + name);
}

TComPtr<platform::IUnknown> TClassRegistry::CreateObject(const TGUID& classId) {
  // The lock stays held while the library's code runs, so a factory must not call back into this
  // registry on the same thread.
  std::lock_guard lock(FLock);
  const auto file = FFiles.find(classId);
  // Raised outside the try block, so this text gets no library and class lines; there is no file
  // to name.
  if (file == FFiles.end()) throw Exception(NotRegisteredText(classId.ToString()));
  try {
    auto* getClassObject = Library(file->second).Function<platform::TDllGetClassObject>(kClassObjectExport);
    TComPtr<platform::IClassFactory> factory;
    if (platform::Failed(getClassObject(&classId, &platform::IClassFactory::IID, factory.PutVoid())) || !factory)
      throw Exception(kNoClassFactoryText);
    TComPtr<platform::IUnknown> object;
    OleCheck(factory->CreateInstance(nullptr, platform::IUnknown::IID, object.PutVoid()));
    if (!object) throw EOleSysError::FromCode(platform::E_POINTER);
    return object;
  } catch (Exception& error) {
    error.SetMessage(error.Message() + CreateErrorSuffix(file->second, classId));
    // A bare rethrow keeps the exception's own type, so callers can still catch EOSError or
    // EOleSysError with the longer text.
    throw;
  }
}

TComPtr<platform::IUnknown> TClassRegistry::CreateObject(std::string_view className) {
  // ClassIdOf has released the lock when it returns, which the other overload needs in order to
  // take it again.
  const std::optional<TGUID> classId = ClassIdOf(className);
  if (!classId) throw Exception(NotRegisteredText(className));
  return CreateObject(*classId);
}

bool TClassRegistry::IsRegistered(const TGUID& classId) const {
  std::lock_guard lock(FLock);
  return FFiles.contains(classId);
}

std::optional<TGUID> TClassRegistry::ClassIdOf(std::string_view className) const {
  std::lock_guard lock(FLock);
  const auto it = FClassIds.find(UpperCaseAscii(className));
  if (it == FClassIds.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> TClassRegistry::LibraryOf(const TGUID& classId) const {
  std::lock_guard lock(FLock);
  const auto it = FFiles.find(classId);
  if (it == FFiles.end()) return std::nullopt;
  return it->second;
}

bool TClassRegistry::IsLoaded(const std::string& fileName) const {
  std::lock_guard lock(FLock);
  return FLoaded.contains(fileName);
}

bool TClassRegistry::UnloadLibrary(const std::string& fileName) {
  std::lock_guard lock(FLock);
  // The name and file maps keep their entries, so the classes still count as registered and a
  // later CreateObject loads the file again.
  return FLoaded.erase(fileName) > 0;
}

namespace {

// Makes `folder` the current folder for its lifetime.
class TCurrentFolder {
 public:
  // The previous folder is saved before the change. The current folder belongs to the whole
  // process, so other threads see the change too.
  explicit TCurrentFolder(const fs::path& folder) : FPrevious(fs::current_path()) { fs::current_path(folder); }
  ~TCurrentFolder() {
    std::error_code ec;
    // The error code form keeps the destructor from throwing, also while an exception from a
    // registration passes through.
    fs::current_path(FPrevious, ec);
  }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

 private:
  fs::path FPrevious;
};

}  // namespace

void RegisterClassLibraries(const std::string& libPath, const fs::path& programFolder, TClassRegistry& registry) {
  std::vector<std::string> entries;
  for (std::string& entry : SplitDelimited(Trim(libPath), ';'))
    if (!entry.empty()) entries.push_back(std::move(entry));
  if (entries.empty()) {
    registry.RegisterFiles(programFolder.string(), "*.ocx");
    return;
  }
  const TCurrentFolder current(programFolder);
  // With an empty folder the file names come out as the masks give them, and they become the
  // registry's keys in that form.
  for (const std::string& entry : entries) registry.RegisterFiles("", entry);
}

TClassRegistry& ClassRegistry() {
  // Never destroyed: objects of its libraries may outlive static destruction, so
  // the libraries stay loaded until the process ends.
  static TClassRegistry* const registry = new TClassRegistry();
  return *registry;
}

TRegisteredLibraryCopy::TRegisteredLibraryCopy(const fs::path& source, const fs::path& copy,
                                               TClassRegistry& registry)
    : FCopy(copy), FRegistry(registry) {
  try {
    // Written beside and renamed into place: a copy that another process still
    // has mapped is replaced, never overwritten in place.
    fs::path part = copy;
    part += ".part";
    std::error_code ec;
    fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(part, copy, ec);
    if (ec) {
      // The code is saved first because the removal of the partial file overwrites `ec`.
      const int code = ec.value();
      fs::remove(part, ec);
      throw EOSError::FromCode(code, "\r" + copy.string());
    }
    registry.RegisterLibrary(copy.string());
  } catch (...) {
    // A constructor that throws gets no destructor call, so the cleanup has to be made here.
    Remove();
    throw;
  }
}

TRegisteredLibraryCopy::~TRegisteredLibraryCopy() { Remove(); }

void TRegisteredLibraryCopy::Remove() noexcept {
  // The library is unloaded before its file is deleted. Objects made from the copy must be gone by
  // then, and the registry must outlive this object.
  FRegistry.UnloadLibrary(FCopy.string());
  std::error_code ec;
  fs::remove(FCopy, ec);
}

}  // namespace olm
