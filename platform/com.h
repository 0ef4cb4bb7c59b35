#pragma once
// A small COM-like object model for plugin libraries: GUIDs, reference-counted
// interfaces with QueryInterface, class factories, and the two exports by which a
// library offers its classes:
//
//   extern "C" int32_t DllGetClassObject(const TGUID* clsid, const TGUID* iid, void** out);
//   extern "C" int32_t DllGetClassList(const TClassEntry** entries, int32_t* count);
//
// Across the library boundary only these plain types travel: abstract classes whose
// members are all pure virtual and noexcept, integers, TGUID and C strings. No
// exception crosses it: a library turns its failures into result codes (ComGuard).
// Memory handed across it is allocated with TaskMemAlloc and freed with TaskMemFree.
//
// Everything a library needs is in this header and inline; only the text
// conversions of TGUID (TGUID::Parse, ToString) live in the platform library.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace olm::platform {

// ---------------------------------------------------------------------------
// GUIDs

// 16 bytes in the usual field layout; the braced text form is
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (Data1, Data2, Data3, then Data4).
struct TGUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  // The braced form, hexadecimal digits in either case; nothing when malformed.
  static constexpr std::optional<TGUID> TryParse(std::string_view text) noexcept;
  // The same, raising EConvertError "'<text>' is not a valid GUID value".
  static TGUID Parse(std::string_view text);
  // The braced form with upper-case digits.
  std::string ToString() const;

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;
  friend constexpr auto operator<=>(const TGUID&, const TGUID&) = default;
};
static_assert(sizeof(TGUID) == 16);

namespace detail {

constexpr int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `count` hex digits at `pos`; nothing when one is not a digit.
constexpr std::optional<std::uint32_t> HexAt(std::string_view text, size_t pos, size_t count) noexcept {
  std::uint32_t value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace detail

constexpr std::optional<TGUID> TGUID::TryParse(std::string_view text) noexcept {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return std::nullopt;
  TGUID guid{};
  const auto data1 = detail::HexAt(text, 1, 8);
  const auto data2 = detail::HexAt(text, 10, 4);
  const auto data3 = detail::HexAt(text, 15, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  guid.Data1 = *data1;
  guid.Data2 = static_cast<std::uint16_t>(*data2);
  guid.Data3 = static_cast<std::uint16_t>(*data3);
  constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = detail::HexAt(text, kBytePos[i], 2);
    if (!byte) return std::nullopt;
    guid.Data4[i] = static_cast<std::uint8_t>(*byte);
  }
  return guid;
}

// A GUID from a literal, checked at compile time: MakeGUID("{...}").
consteval TGUID MakeGUID(std::string_view text) {
  const auto guid = TGUID::TryParse(text);
  if (!guid) throw "malformed GUID literal";  // makes the constant expression fail
  return *guid;
}

struct TGUIDHash {
  size_t operator()(const TGUID& guid) const noexcept {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&guid), sizeof guid));
  }
};

// ---------------------------------------------------------------------------
// Result codes

using THResult = std::int32_t;

inline constexpr THResult S_OK = 0;
inline constexpr THResult S_FALSE = 1;
inline constexpr THResult E_ABORT = static_cast<THResult>(0x80004004);  // -2147467260
inline constexpr THResult E_FAIL = static_cast<THResult>(0x80004005);
inline constexpr THResult E_NOINTERFACE = static_cast<THResult>(0x80004002);
inline constexpr THResult E_POINTER = static_cast<THResult>(0x80004003);
inline constexpr THResult E_NOTIMPL = static_cast<THResult>(0x80004001);
inline constexpr THResult E_UNEXPECTED = static_cast<THResult>(0x8000FFFF);
inline constexpr THResult E_OUTOFMEMORY = static_cast<THResult>(0x8007000E);
inline constexpr THResult E_INVALIDARG = static_cast<THResult>(0x80070057);
inline constexpr THResult CLASS_E_NOAGGREGATION = static_cast<THResult>(0x80040110);
inline constexpr THResult CLASS_E_CLASSNOTAVAILABLE = static_cast<THResult>(0x80040111);

constexpr bool Succeeded(THResult result) noexcept { return result >= 0; }
constexpr bool Failed(THResult result) noexcept { return result < 0; }

// Runs `body` (returning THResult) at a library boundary: an exception becomes
// E_OUTOFMEMORY or E_FAIL instead of crossing into the caller.
template <class TBody>
THResult ComGuard(TBody&& body) noexcept {
  try {
    return std::forward<TBody>(body)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The allocator for buffers handed across a library boundary: the receiver frees
// what the sender allocated.
inline void* TaskMemAlloc(size_t size) noexcept { return std::malloc(size); }
inline void TaskMemFree(void* buffer) noexcept { std::free(buffer); }

// ---------------------------------------------------------------------------
// Interfaces

// The root of every interface. An interface declares its identifier as
// `static constexpr TGUID IID`; one that extends another interface than IUnknown
// names it as `using TBase = IParent;`, so that QueryInterface offers both. Objects are destroyed by their last Release, never
// through an interface pointer (hence the protected destructor).
class IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{00000000-0000-0000-C000-000000000046}");
  // Stores an AddRef'ed pointer to interface `iid` in *out and returns S_OK, or stores
  // nullptr and returns E_NOINTERFACE; E_POINTER when out is null.
  virtual THResult QueryInterface(const TGUID& iid, void** out) noexcept = 0;
  // The new reference count (for diagnostics only).
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;

 protected:
  ~IUnknown() = default;
};

// Makes the objects of one class. Thread-safe.
class IClassFactory : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{00000001-0000-0000-C000-000000000046}");
  // A new object's interface `iid` in *out. `outer` must be null (no aggregation).
  virtual THResult CreateInstance(IUnknown* outer, const TGUID& iid, void** out) noexcept = 0;
  // Keeps the library loaded while locks are held (counted; a hint only here).
  virtual THResult LockServer(bool lock) noexcept = 0;

 protected:
  ~IClassFactory() = default;
};

// One class of a library, as its DllGetClassList reports it. The strings live as
// long as the library stays loaded.
struct TClassEntry {
  const char* LibraryName;  // the type-library name, e.g. "CORELINKLib"
  const char* ClassName;    // the class's own name, without the library name
  TGUID ClassId;
};

using TDllGetClassObject = std::int32_t(const TGUID* clsid, const TGUID* iid, void** out);
using TDllGetClassList = std::int32_t(const TClassEntry** entries, std::int32_t* count);

// ---------------------------------------------------------------------------
// References

// An owning reference to a COM-like interface: AddRef on copy, Release on
// destruction. Like a shared_ptr, one object may be shared between threads as far
// as the object itself allows; one TComPtr is not for concurrent writers.
template <class T>
class TComPtr {
 public:
  TComPtr() noexcept = default;
  TComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to `pointer`.
  explicit TComPtr(T* pointer) noexcept : FPointer(pointer) {
    if (FPointer) FPointer->AddRef();
  }
  TComPtr(const TComPtr& other) noexcept : TComPtr(other.FPointer) {}
  TComPtr(TComPtr&& other) noexcept : FPointer(std::exchange(other.FPointer, nullptr)) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(FPointer, other.FPointer);
    return *this;
  }
  ~TComPtr() { Reset(); }

  // Adopts a reference that the caller already owns (no AddRef).
  static TComPtr Attach(T* pointer) noexcept {
    TComPtr result;
    result.FPointer = pointer;
    return result;
  }
  // Gives up the reference without Release.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(FPointer, nullptr); }
  void Reset() noexcept {
    if (T* old = std::exchange(FPointer, nullptr)) old->Release();
  }

  T* Get() const noexcept { return FPointer; }
  T* operator->() const noexcept { return FPointer; }
  T& operator*() const noexcept { return *FPointer; }
  explicit operator bool() const noexcept { return FPointer != nullptr; }

  // For out-parameters: releases the current reference and gives the slot.
  T** Put() noexcept {
    Reset();
    return &FPointer;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // QueryInterface for U (by U::IID); empty when the object does not offer it.
  template <class U>
  TComPtr<U> As() const noexcept {
    TComPtr<U> result;
    if (FPointer) FPointer->QueryInterface(U::IID, result.PutVoid());
    return result;
  }

 private:
  T* FPointer = nullptr;
};

// ---------------------------------------------------------------------------
// Implementing objects

// Base of an object implementing `TInterfaces` (each derived from IUnknown): atomic
// reference counting, QueryInterface over IUnknown and the listed interfaces, and
// deletion by the last Release. Construct on the heap; the creator's reference is
// the first (the count starts at 1, so hand it over with TComPtr::Attach).
template <class... TInterfaces>
class TComObject : public TInterfaces... {
  static_assert(sizeof...(TInterfaces) > 0);

 public:
  TComObject() = default;
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  virtual ~TComObject() = default;

  THResult QueryInterface(const TGUID& iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::IID) {
      *out = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
    } else {
      (void)(... || Offer<TInterfaces>(iid, out));
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() noexcept override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() noexcept override {
    const std::uint32_t left = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  template <class T, class...>
  struct TFirst {
    using Type = T;
  };
  using FirstInterface = typename TFirst<TInterfaces...>::Type;

  // Offers interface T, and the interfaces it extends (TBase, see IUnknown).
  template <class T>
  bool Offer(const TGUID& iid, void** out) noexcept {
    if (iid == T::IID) {
      *out = static_cast<T*>(this);
      return true;
    }
    if constexpr (requires { typename T::TBase; })
      return Offer<typename T::TBase>(iid, out);
    else
      return false;
  }

  std::atomic<std::uint32_t> FRefCount{1};
};

// The factory of class T (default-constructible, derived from TComObject).
template <class T>
class TClassFactory final : public TComObject<IClassFactory> {
 public:
  THResult CreateInstance(IUnknown* outer, const TGUID& iid, void** out) noexcept override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return ComGuard([&] {
      const auto object = TComPtr<T>::Attach(new T());
      return object->QueryInterface(iid, out);
    });
  }
  THResult LockServer(bool lock) noexcept override {
    FLocks.fetch_add(lock ? 1 : -1, std::memory_order_relaxed);
    return S_OK;
  }

 private:
  inline static std::atomic<int> FLocks{0};
};

// The class table of a library. Each class T declares
//   static constexpr const char* ClassName = "Widget";
//   static constexpr TGUID ClassId = MakeGUID("{...}");
// `LibraryName` is a character array with static storage:
//   constexpr char kLibraryName[] = "WIDGETLib";
//   using TLibraryClasses = TClassTable<kLibraryName, TWidget, TGadget>;
//   OLM_COM_EXPORT_CLASS_TABLE(TLibraryClasses)
template <const char* LibraryName, class... TClasses>
class TClassTable {
 public:
  static THResult GetClassObject(const TGUID* clsid, const TGUID* iid, void** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
    THResult result = CLASS_E_CLASSNOTAVAILABLE;
    (void)(... || TryFactory<TClasses>(*clsid, *iid, out, result));
    return result;
  }
  static THResult GetClassList(const TClassEntry** entries, std::int32_t* count) noexcept {
    if (entries == nullptr || count == nullptr) return E_POINTER;
    *entries = kEntries;
    *count = static_cast<std::int32_t>(sizeof...(TClasses));
    return S_OK;
  }

 private:
  static constexpr TClassEntry kEntries[] = {{LibraryName, TClasses::ClassName, TClasses::ClassId}...};

  template <class T>
  static bool TryFactory(const TGUID& clsid, const TGUID& iid, void** out, THResult& result) noexcept {
    if (clsid != T::ClassId) return false;
    result = ComGuard([&] {
      const auto factory = TComPtr<TClassFactory<T>>::Attach(new TClassFactory<T>());
      return factory->QueryInterface(iid, out);
    });
    return true;
  }
};

// Marks a library's export; build plugin libraries with -fvisibility=hidden so that
// only these leave the library.
#define OLM_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Defines DllGetClassObject and DllGetClassList of a library from its TClassTable.
#define OLM_COM_EXPORT_CLASS_TABLE(TTable)                                                          \
  OLM_COM_EXPORT ::std::int32_t DllGetClassObject(const ::olm::platform::TGUID* clsid,             \
                                                  const ::olm::platform::TGUID* iid, void** out) { \
    return TTable::GetClassObject(clsid, iid, out);                                                 \
  }                                                                                                 \
  OLM_COM_EXPORT ::std::int32_t DllGetClassList(const ::olm::platform::TClassEntry** entries,      \
                                                ::std::int32_t* count) {                            \
    return TTable::GetClassList(entries, count);                                                    \
  }

}  // namespace olm::platform
