#pragma once
// The registry store: one SQLite file ("hive") per root key, holding a tree of keys
// with typed values. Key and value names compare without regard to case; the
// spelling given when a name was first written is kept for display.
//
// Threading: a THive object (one database connection) is used by one thread at a
// time. The hive file itself is shared by any number of objects and processes: every
// change is a write transaction of its own (BEGIN IMMEDIATE, waiting while another
// writer holds the file), readers see committed data only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

struct sqlite3;

namespace olm::platform {

// Any failure of the registry: a hive that cannot be opened or written, a name that
// cannot be stored, a value read with the wrong type.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "ERegistryException"; }
};

enum class TRootKey { CurrentUser, LocalMachine };

// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RootKeyName(TRootKey root);

// Value types, numbered as the registry numbers them. The hive stores the number
// itself, so a value of any type number (one that has no name here included) is kept
// and given back as it was written.
enum class TRegDataType : std::uint32_t {
  Unknown = 0,                   // REG_NONE: raw bytes; also "no such value"
  String = 1,                    // REG_SZ, UTF-8 text
  ExpandString = 2,              // REG_EXPAND_SZ, UTF-8 text with %VARIABLE% references
  Binary = 3,                    // REG_BINARY, bytes
  Integer = 4,                   // REG_DWORD, 4 bytes little-endian
  BigEndianInteger = 5,          // REG_DWORD_BIG_ENDIAN, 4 bytes big-endian
  Link = 6,                      // REG_LINK, raw bytes
  MultiString = 7,               // REG_MULTI_SZ, see PackMultiString
  ResourceList = 8,              // REG_RESOURCE_LIST, raw bytes
  FullResourceDescriptor = 9,    // REG_FULL_RESOURCE_DESCRIPTOR, raw bytes
  ResourceRequirementsList = 10, // REG_RESOURCE_REQUIREMENTS_LIST, raw bytes
  Int64 = 11,                    // REG_QWORD, 8 bytes little-endian
};

// "REG_SZ", "REG_DWORD", ...; "REG_NONE" for Unknown; "REG_UNKNOWN(0x20)" for a type
// number without a name.
std::string RegTypeName(TRegDataType type);

// A REG_MULTI_SZ value as the hive stores it: the layout of the registry with UTF-8 in
// place of UTF-16 - each string followed by a NUL, then one more NUL ("a\0b\0\0";
// "\0" for no strings). Raises ERegistryException for a string that is empty or holds
// a NUL (either would end the list early).
std::string PackMultiString(const std::vector<std::string>& strings);
// The strings of stored REG_MULTI_SZ data, up to the first empty one, as readers of
// the registry see them; a missing final NUL is tolerated.
std::vector<std::string> UnpackMultiString(std::string_view data);

std::filesystem::path HiveFile(TRootKey root);

// Splits a key path at "\"; empty segments (leading, doubled, trailing "\") vanish.
std::vector<std::string> SplitKeyPath(std::string_view path);

// The lookup form of a name, stored beside it: FoldText of code_page.h (ASCII,
// Latin-1, Greek and Cyrillic letters folded to lower case).
std::string FoldName(std::string_view name);

// Raise ERegistryException when a name cannot be stored: key names are 1 to 255
// characters without "\", value names up to 16383 characters; both valid UTF-8
// without control characters. Text data must be valid UTF-8.
void CheckKeyName(std::string_view name);
void CheckValueName(std::string_view name);
void CheckTextData(std::string_view valueName, std::string_view text);

using TKeyId = std::int64_t;
// The root key of every hive.
inline constexpr TKeyId RootKeyId = 1;

struct TRegValue {
  std::string Name;  // as first written
  TRegDataType Type = TRegDataType::Unknown;
  std::string Data;  // raw bytes
};

// Called before each key of a copy with its path relative to the copied key ("" for
// the key itself). An exception thrown by it abandons the whole copy.
using TCopyKeyProgress = std::function<void(std::string_view relativePath)>;

class THive {
 public:
  // Nothing is opened yet: the file is created by the first change. Until then the
  // hive reads as holding only an empty root key.
  explicit THive(std::filesystem::path file);
  ~THive();
  THive(const THive&) = delete;
  THive& operator=(const THive&) = delete;

  const std::filesystem::path& File() const { return FFile; }

  // The key at `segments` below `base`; nullopt when it does not exist.
  std::optional<TKeyId> FindKey(TKeyId base, const std::vector<std::string>& segments);
  // Same, creating missing keys. Raises when a name is invalid or `base` was deleted.
  TKeyId CreateKey(TKeyId base, const std::vector<std::string>& segments);
  // Deletes the key with all its subkeys and values; false when it does not exist.
  // The root key cannot be deleted (false).
  bool DeleteKey(TKeyId base, const std::vector<std::string>& segments);
  // Copies the source key's values and subkeys, recursively, into the destination,
  // which is created when missing; values of the same name are replaced. One
  // transaction: on any failure nothing is changed. False when the source is missing;
  // raises when the destination lies inside the source.
  bool CopyKey(TKeyId srcBase, const std::vector<std::string>& source, TKeyId dstBase,
               const std::vector<std::string>& dest, const TCopyKeyProgress& progress = {});

  // Subkey names in case-insensitive order, as stored.
  std::vector<std::string> SubKeyNames(TKeyId key);
  // Values in the order they were first written.
  std::vector<TRegValue> Values(TKeyId key);
  std::optional<TRegValue> GetValue(TKeyId key, std::string_view name);
  // Creates or replaces a value (a replaced value keeps its first spelling).
  void SetValue(TKeyId key, std::string_view name, TRegDataType type, std::string_view data);
  bool DeleteValue(TKeyId key, std::string_view name);

 private:
  class TStatement;
  class TTransaction;

  sqlite3* ReadConnection();   // nullptr while the file does not exist
  sqlite3* WriteConnection();  // creates the file and its schema when needed
  void Connect();
  void InitSchema();
  [[noreturn]] void Fail(std::string_view what) const;

  std::optional<TKeyId> FindChild(TKeyId parent, std::string_view name);
  TKeyId CreateChild(TKeyId parent, std::string_view name);
  TKeyId CreatePath(TKeyId base, const std::vector<std::string>& segments);
  int KeyDepth(TKeyId key);
  bool IsInside(TKeyId key, TKeyId ancestor);
  void CopyTree(TKeyId src, TKeyId dst, int dstDepth, const std::string& relativePath,
                const TCopyKeyProgress& progress);

  std::filesystem::path FFile;
  sqlite3* FDb = nullptr;
};

}  // namespace olm::platform
