#pragma once
// The typed registry accessor: a root key, an access mask and at most one open
// ("current") key, with typed reads and writes of the current key's values.
//
// Threading: each TRegistry object is used by one thread at a time. The registry is
// shared by all objects and processes; every change is committed on its own, so
// concurrent writers never lose each other's values.
//
// Paths use "\" as separator. A path beginning with "\" is absolute under the root
// key; any other path is relative to the current key when one is open, else to the
// root key. Empty segments are ignored. Key and value names compare without regard
// to case (ASCII, Latin-1 and Cyrillic letters).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"

namespace olm::platform {

// Access rights of an opened key, numbered as the registry numbers them.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

struct TRegDataInfo {
  TRegDataType RegData = TRegDataType::Unknown;
  std::size_t DataSize = 0;  // bytes; texts count their UTF-8 bytes
};

class TRegistry {
 public:
  // Root key HKEY_CURRENT_USER, no key open. The store of a root key is opened
  // (OpenRegistryStore) when this object first uses that root.
  explicit TRegistry(std::uint32_t access = KEY_ALL_ACCESS);
  ~TRegistry();
  TRegistry(TRegistry&&) noexcept;
  TRegistry& operator=(TRegistry&&) noexcept;

  TRootKey RootKey() const { return FRootKey; }
  // Closes the current key.
  void SetRootKey(TRootKey root);
  // The rights of keys opened from now on; reads need KEY_QUERY_VALUE, writes and
  // value deletion KEY_SET_VALUE, GetKeyNames KEY_ENUMERATE_SUB_KEYS.
  std::uint32_t Access() const { return FAccess; }
  void SetAccess(std::uint32_t access) { FAccess = access; }

  bool HasCurrentKey() const { return FCurrentKey.has_value(); }
  // Path of the current key below the root, without a leading "\".
  const std::string& CurrentPath() const { return FCurrentPath; }

  // Opens `key` as the current key, creating missing keys when `canCreate`. False
  // when the key does not exist and may not be created (the current key stays).
  // Raises ERegistryException when a name is invalid or the hive cannot be opened or
  // written (no rights, damaged file).
  bool OpenKey(std::string_view key, bool canCreate);
  void CloseKey();
  bool KeyExists(std::string_view key);
  // Deletes the key with all its subkeys and values; false when it does not exist.
  bool DeleteKey(std::string_view key);
  // Copies `source` with its values and subkeys, recursively, into `dest` (created
  // when missing) in one transaction: a failure, or an exception thrown by
  // `progress`, leaves the hive unchanged. False when `source` does not exist.
  bool CopyKey(std::string_view source, std::string_view dest,
               const TCopyKeyProgress& progress = {});

  // Of the current key: subkeys in case-insensitive order, values in the order they
  // were first written. Empty when no key is open.
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();

  bool ValueExists(std::string_view name);
  bool DeleteValue(std::string_view name);
  std::optional<TRegDataInfo> GetDataInfo(std::string_view name);
  TRegDataType GetDataType(std::string_view name);  // Unknown when missing
  std::int64_t GetDataSize(std::string_view name);  // -1 when missing

  // Typed reads of the current key. A missing value raises "Failed to get data for
  // '<name>'", a value of another type "Invalid data type for '<name>'".
  std::int32_t ReadInteger(std::string_view name);  // REG_DWORD
  bool ReadBool(std::string_view name);             // REG_DWORD, non-zero is true
  std::int64_t ReadInt64(std::string_view name);    // REG_QWORD
  // REG_SZ or REG_EXPAND_SZ, unexpanded. A REG_MULTI_SZ reads as its strings joined
  // by line feeds, so a list of one string reads as that string and a reader that
  // takes a list of items separated by white space gets every item.
  std::string ReadString(std::string_view name);
  std::vector<std::string> ReadMultiString(std::string_view name);  // REG_MULTI_SZ
  double ReadFloat(std::string_view name);          // REG_BINARY of 8 bytes
  double ReadDateTime(std::string_view name);       // same; days since 1899-12-30
  std::vector<std::uint8_t> ReadBinaryData(std::string_view name);  // REG_BINARY
  // Copies a REG_BINARY value into `buffer`; raises when it holds more than `bufSize`
  // bytes. Returns the number of bytes read.
  std::size_t ReadBinaryData(std::string_view name, void* buffer, std::size_t bufSize);

  // Typed writes to the current key; create or replace the value. Texts must be
  // valid UTF-8.
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteBool(std::string_view name, bool value);  // REG_DWORD 0 or 1
  void WriteInt64(std::string_view name, std::int64_t value);
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteFloat(std::string_view name, double value);
  void WriteDateTime(std::string_view name, double value);
  void WriteBinaryData(std::string_view name, const void* buffer, std::size_t bufSize);
  // Each string non-empty, without NUL, valid UTF-8.
  void WriteMultiString(std::string_view name, const std::vector<std::string>& strings);

  // A value of any type with its data as the hive stores it (PackMultiString for
  // REG_MULTI_SZ, UTF-8 for the other texts); nullopt when it does not exist. For
  // tools that copy values whatever their type.
  std::optional<TRegValue> ReadRawValue(std::string_view name);
  // Writes such a value; texts must be valid UTF-8.
  void WriteRawValue(std::string_view name, TRegDataType type, std::string_view data);

 private:
  struct TKeyRef {
    TKeyId Base = RootKeyId;
    std::vector<std::string> Segments;
    bool FromCurrent = false;
  };

  IRegistryStore& Store();
  TKeyRef Resolve(std::string_view key) const;
  void RequireRight(std::uint32_t right, const char* purpose) const;
  TRegValue ReadValue(std::string_view name, TRegDataType type,
                      TRegDataType alternative = TRegDataType::Unknown);
  void PutData(std::string_view name, TRegDataType type, std::string data);

  TRootKey FRootKey = TRootKey::CurrentUser;
  std::uint32_t FAccess;
  std::unique_ptr<IRegistryStore> FStores[2];  // by root key, opened on first use
  std::optional<TKeyId> FCurrentKey;
  std::string FCurrentPath;
};

}  // namespace olm::platform
