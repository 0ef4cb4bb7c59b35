#pragma once
// The registry's names, value types and limits, the same on every system: Windows
// keeps them itself, the POSIX stand-in (platform/posix/registry_hive.h) keeps them
// the way Windows does. Key and value names compare without regard to case.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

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

struct TRegValue {
  std::string Name;  // as first written
  TRegDataType Type = TRegDataType::Unknown;
  std::string Data;  // raw bytes
};

// Called before each key of a copy with its path relative to the copied key ("" for
// the key itself). An exception thrown by it abandons the whole copy.
using TCopyKeyProgress = std::function<void(std::string_view relativePath)>;

// A key of a store, as the store numbers it; valid while the store lives.
using TKeyId = std::int64_t;
// The root key of every store.
inline constexpr TKeyId RootKeyId = 1;

}  // namespace olm::platform
