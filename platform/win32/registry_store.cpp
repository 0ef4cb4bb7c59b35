// The registry store on the system's own registry: keys opened with
// RegCreateKeyExW/RegOpenKeyExW and held open, by id, while the store lives.
// Texts are UTF-8 in the program and UTF-16 in the registry.

#include <windows.h>

#include <algorithm>
#include <map>

#include "platform/code_page.h"
#include "platform/registry_store.h"
#include "platform/win32/wide.h"

namespace olm::platform {

namespace {

constexpr REGSAM kAccess = KEY_READ | KEY_WRITE;

// Registry calls return their error code rather than set the thread's last error, so it is passed
// in here. As this function never returns, Query can end with it without a return value.
[[noreturn]] void Fail(LONG code, std::string_view what) {
  throw ERegistryException(std::string(what) + ": " +
                           std::system_category().message(static_cast<int>(code)));
}

// Builds a path relative to an open key: {"A", "B"} gives A\B. An empty list gives an empty path,
// which the registry calls take as the base key itself.
std::wstring JoinSegments(const std::vector<std::string>& segments) {
  std::wstring path;
  for (const std::string& segment : segments) {
    if (!path.empty()) path += L'\\';
    path += win32::Wide(segment);
  }
  return path;
}

bool IsText(TRegDataType type) {
  return type == TRegDataType::String || type == TRegDataType::ExpandString || type == TRegDataType::MultiString;
}

// The registry's UTF-16 data as the program keeps it: texts in UTF-8 without the
// terminating NUL (a multi-string keeps its inner and final NULs), bytes as they are.
std::string FromRegistryData(TRegDataType type, const std::vector<BYTE>& data, DWORD size) {
  if (!IsText(type)) return std::string(reinterpret_cast<const char*>(data.data()), size);
  // The size is in bytes: a String of 6 bytes holding "ab" and its NUL becomes 3 units, then 2
  // once the NUL is dropped. The registry does not promise a terminator, so the next line removes
  // one only if it is there.
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
  if (type != TRegDataType::MultiString && !text.empty() && text.back() == L'\0') text.pop_back();
  return win32::Utf8(text);
}

// The inverse of FromRegistryData: String "ab" becomes 6 bytes, because RegSetValueExW expects the
// size to count the terminator. A multi-string must arrive with its own NULs, since none are
// added.
std::vector<BYTE> ToRegistryData(TRegDataType type, std::string_view data) {
  if (!IsText(type)) return {data.begin(), data.end()};
  std::wstring text = win32::Wide(data);
  if (type != TRegDataType::MultiString) text += L'\0';
  const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
  return {bytes, bytes + text.size() * sizeof(wchar_t)};
}

HKEY RootHandle(TRootKey root) { return root == TRootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Callers know keys by id, and FKeys owns the handle behind each one. Handles are closed only in
// the destructor, so finding the same key twice gives two ids and two open handles.
class TWinRegistryStore final : public IRegistryStore {
 public:
  explicit TWinRegistryStore(TRootKey root) : FRoot(RootHandle(root)) {}
  ~TWinRegistryStore() override {
    for (const auto& [id, key] : FKeys) ::RegCloseKey(key);
  }
  // A copy would close the same handles a second time.
  TWinRegistryStore(const TWinRegistryStore&) = delete;
  TWinRegistryStore& operator=(const TWinRegistryStore&) = delete;

  std::optional<TKeyId> FindKey(TKeyId base, const std::vector<std::string>& segments) override {
    for (const std::string& segment : segments) CheckKeyName(segment);
    HKEY key = nullptr;
    LONG code = ::RegOpenKeyExW(KeyOf(base), JoinSegments(segments).c_str(), 0, kAccess, &key);
    // Lets a key that the user may only read still be listed and queried; a later SetValue through
    // its id then throws.
    if (code == ERROR_ACCESS_DENIED) code = ::RegOpenKeyExW(KeyOf(base), JoinSegments(segments).c_str(), 0, KEY_READ, &key);
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (code != ERROR_SUCCESS) Fail(code, "Cannot open the registry key");
    return Remember(key);
  }

  // Opens the key if it exists and otherwise makes it with any missing parents; the caller is not
  // told which happened. Unlike FindKey, it has no read-only fallback.
  TKeyId CreateKey(TKeyId base, const std::vector<std::string>& segments) override {
    for (const std::string& segment : segments) CheckKeyName(segment);
    HKEY key = nullptr;
    const LONG code = ::RegCreateKeyExW(KeyOf(base), JoinSegments(segments).c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key, nullptr);
    if (code != ERROR_SUCCESS) Fail(code, "Cannot create the registry key");
    return Remember(key);
  }

  bool DeleteKey(TKeyId base, const std::vector<std::string>& segments) override {
    if (segments.empty()) return false;  // the key itself is not deleted through its own handle
    // Removes the key with everything below it. Ids handed out earlier for keys in that tree stay
    // in FKeys, but registry calls through them fail from then on.
    const LONG code = ::RegDeleteTreeW(KeyOf(base), JoinSegments(segments).c_str());
    if (code == ERROR_FILE_NOT_FOUND) return false;
    if (code != ERROR_SUCCESS) Fail(code, "Cannot delete the registry key");
    return true;
  }

  bool CopyKey(TKeyId srcBase, const std::vector<std::string>& source, TKeyId dstBase,
               const std::vector<std::string>& dest, const TCopyKeyProgress& progress) override {
    const std::optional<TKeyId> from = FindKey(srcBase, source);
    if (!from) return false;
    if (const std::optional<TKeyId> existing = FindKey(dstBase, dest); existing && IsInside(*existing, *from))
      throw ERegistryException("Cannot copy a registry key into itself");
    // An existing destination is merged into: values of the same name are overwritten, others
    // stay. The empty relative path stands for the top key in progress reports.
    CopyTree(*from, CreateKey(dstBase, dest), "", progress);
    return true;
  }

  std::vector<std::string> SubKeyNames(TKeyId key) override {
    std::vector<std::string> names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
      // Set anew each round, because the call replaces the buffer size with the length of the name
      // it found.
      DWORD length = 256;
      const LONG code = ::RegEnumKeyExW(KeyOf(key), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (code == ERROR_NO_MORE_ITEMS) break;
      if (code != ERROR_SUCCESS) Fail(code, "Cannot list the registry key");
      names.push_back(win32::Utf8(std::wstring_view(name, length)));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return FoldName(a) < FoldName(b); });
    return names;
  }

  std::vector<TRegValue> Values(TKeyId key) override {
    std::vector<TRegValue> values;
    // Room for the longest value name the registry allows, 16383 characters, and its NUL.
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
      DWORD length = static_cast<DWORD>(name.size());
      const LONG code = ::RegEnumValueW(KeyOf(key), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (code == ERROR_NO_MORE_ITEMS) break;
      if (code != ERROR_SUCCESS) Fail(code, "Cannot list the registry values");
      // The enumeration fetches names only; Query reads type and data. A value deleted between the
      // two steps yields nothing and is left out.
      if (std::optional<TRegValue> value = Query(key, std::wstring(name.data(), length)))
        values.push_back(std::move(*value));
    }
    return values;
  }

  std::optional<TRegValue> GetValue(TKeyId key, std::string_view name) override {
    return Query(key, win32::Wide(name));
  }

  void SetValue(TKeyId key, std::string_view name, TRegDataType type, std::string_view data) override {
    CheckValueName(name);
    const std::vector<BYTE> bytes = ToRegistryData(type, data);
    // The enumerator's number is used directly as the registry's type code, and Query casts the
    // other way.
    const LONG code = ::RegSetValueExW(KeyOf(key), win32::Wide(name).c_str(), 0, static_cast<DWORD>(type),
                                       bytes.data(), static_cast<DWORD>(bytes.size()));
    if (code != ERROR_SUCCESS) Fail(code, "Failed to set data for '" + std::string(name) + "'");
  }

  bool DeleteValue(TKeyId key, std::string_view name) override {
    const LONG code = ::RegDeleteValueW(KeyOf(key), win32::Wide(name).c_str());
    if (code == ERROR_FILE_NOT_FOUND) return false;
    if (code != ERROR_SUCCESS) Fail(code, "Cannot delete the registry value");
    return true;
  }

 private:
  HKEY KeyOf(TKeyId id) const {
    if (id == RootKeyId) return FRoot;
    const auto found = FKeys.find(id);
    if (found == FKeys.end()) throw ERegistryException("The registry key is not open");
    return found->second;
  }

  // Takes over the handle. Ids only count up from RootKeyId + 1, so none collides with the root.
  TKeyId Remember(HKEY key) {
    const TKeyId id = FNextId++;
    FKeys.emplace(id, key);
    return id;
  }

  std::optional<TRegValue> Query(TKeyId key, const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    LONG code = ::RegQueryValueExW(KeyOf(key), name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow after its size was asked. If 10 bytes were expected and 24 are there now,
    // the read gives ERROR_MORE_DATA with size 24, and the next round resizes and reads again.
    while (code == ERROR_SUCCESS || code == ERROR_MORE_DATA) {
      data.resize(size);
      code = ::RegQueryValueExW(KeyOf(key), name.c_str(), nullptr, &type, data.data(), &size);
      if (code == ERROR_SUCCESS) {
        const auto dataType = static_cast<TRegDataType>(type);
        return TRegValue{win32::Utf8(name), dataType, FromRegistryData(dataType, data, size)};
      }
    }
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Fail(code, "Failed to get data for '" + win32::Utf8(name) + "'");
  }

  // Whether `key` is `ancestor` or lies below it: the same path under the same root.
  bool IsInside(TKeyId key, TKeyId ancestor) {
    const std::string inner = FoldName(PathOf(key));
    const std::string outer = FoldName(PathOf(ancestor));
    // The added backslash keeps A\BC from passing as a key inside A\B. An empty outer path means
    // the name could not be read, and that counts as inside.
    return inner == outer || outer.empty() || inner.starts_with(outer + "\\");
  }

  std::string PathOf(TKeyId id) {
    if (id == RootKeyId) return {};
    // The key's full name, as the system tells it (\REGISTRY\USER\...).
    using TQueryKey = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<TQueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    if (query == nullptr) return {};
    std::vector<BYTE> buffer(4096);
    ULONG size = 0;
    constexpr int kKeyNameInformation = 3;
    if (query(KeyOf(id), kKeyNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &size) != 0) return {};
    // The reply starts with the name's length in bytes, followed by UTF-16 text without a NUL.
    const auto length = *reinterpret_cast<const ULONG*>(buffer.data());
    return win32::Utf8(std::wstring_view(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(ULONG)),
                                         length / sizeof(wchar_t)));
  }

  // Works depth first and reports each key before its values are copied. Every level opens its
  // keys through FindKey and CreateKey, so two handles per copied subkey stay in FKeys until the
  // store is destroyed.
  void CopyTree(TKeyId from, TKeyId to, const std::string& relativePath, const TCopyKeyProgress& progress) {
    if (progress) progress(relativePath);
    for (const TRegValue& value : Values(from)) SetValue(to, value.Name, value.Type, value.Data);
    for (const std::string& name : SubKeyNames(from)) {
      const std::optional<TKeyId> child = FindKey(from, {name});
      if (!child) continue;  // removed meanwhile
      CopyTree(*child, CreateKey(to, {name}), relativePath.empty() ? name : relativePath + "\\" + name, progress);
    }
  }

  HKEY FRoot;
  std::map<TKeyId, HKEY> FKeys;
  TKeyId FNextId = RootKeyId + 1;
};

}  // namespace

std::unique_ptr<IRegistryStore> OpenRegistryStore(TRootKey root) {
  return std::make_unique<TWinRegistryStore>(root);
}

}  // namespace olm::platform
