#pragma once
// One registry section: a key chosen by root key, root section and section, with
// typed reads (with or without a default) and typed writes. Every call opens the
// section itself, creating it when missing.
//
// Threads: one object is used by one thread at a time (the settings live on the
// main thread). Reads leave the key open until the next call that opens or closes
// it, or until the object is destroyed; writes close it again.
//
// Failures raise platform::ERegistryException: the section cannot be opened, a value
// read without default is missing; the accessor's own errors (wrong data type, no
// rights) pass through unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "platform/registry.h"

namespace olm {

enum class TTypeSection { tHKEY_LOCAL_MACHINE, tHKEY_CURRENT_USER };
// Access masks 0xF003F, 0x20019 and 0x20006.
enum class TTypeAccess { tKEY_ALL_ACCESS, tKEY_READ, tKEY_WRITE };

class TKsRegistry {
 public:
  // Root section "\Software\", no section, HKEY_CURRENT_USER, all access.
  TKsRegistry();
  static TKsRegistry CreateSection(std::string aSection);
  TKsRegistry(TKsRegistry&&) noexcept = default;
  TKsRegistry& operator=(TKsRegistry&&) noexcept = default;
  TKsRegistry(const TKsRegistry&) = delete;
  TKsRegistry& operator=(const TKsRegistry&) = delete;

  // The accessor that performs every registry call.
  platform::TRegistry& Reg() { return FReg; }

  const std::string& RootSection() const { return FRootSection; }
  // A non-empty text gets a trailing backslash when it lacks one.
  void SetRootSection(std::string value);
  const std::string& Section() const { return FSection; }
  void SetSection(std::string value) { FSection = std::move(value); }
  // Empty leaves Section unchanged, "Empty" (any case) clears it, anything else
  // becomes Section.
  void SetSectionWithRules(const std::string& aSection);

  TTypeSection TypeSection() const { return FTypeSection; }
  void SetTypeSection(TTypeSection value);
  TTypeAccess TypeAccess() const { return FTypeAccess; }
  void SetTypeAccess(TTypeAccess value);

  // RootSection + Section, and the same prefixed by the root key's name (as the
  // error messages show it).
  std::string KeyPath() const { return FRootSection + FSection; }
  std::string FullPath() const;

  // Opens the section, creating it when missing; raises "Impossible to open section
  // in the registry, the path:  <full path>" (the accessor's error nested inside).
  void Open();
  void Close();

  bool ValueExists(std::string_view name);
  // Deletes RootSection + Section with its subkeys (closing any open key first).
  bool DeleteKey();
  // Deletes a value of the key that is open now; false when none is open.
  bool DeleteValue(std::string_view name);

  // Reads without default raise "Parameter <name> not found in the registry, the
  // path: <full path>" for a missing value.
  bool ReadBool(std::string_view name);
  bool ReadBool(std::string_view name, bool def);
  // Currency: 8 binary bytes, the value times 10000 as a 64-bit integer; the value
  // is rounded to four decimals on writing.
  double ReadCurrency(std::string_view name);
  double ReadCurrency(std::string_view name, double def);
  TDateTime ReadDate(std::string_view name);
  TDateTime ReadDate(std::string_view name, TDateTime def);
  TDateTime ReadDateTime(std::string_view name);
  TDateTime ReadDateTime(std::string_view name, TDateTime def);
  double ReadFloat(std::string_view name);
  double ReadFloat(std::string_view name, double def);
  std::int32_t ReadInteger(std::string_view name);
  std::int32_t ReadInteger(std::string_view name, std::int32_t def);
  std::string ReadString(std::string_view name);
  std::string ReadString(std::string_view name, const std::string& def);
  TDateTime ReadTime(std::string_view name);
  TDateTime ReadTime(std::string_view name, TDateTime def);
  // Copies a binary value into `buffer`; raises when it holds more than `bufSize`
  // bytes. Returns the number of bytes read.
  std::size_t ReadBinaryData(std::string_view name, void* buffer, std::size_t bufSize);
  std::vector<std::uint8_t> ReadBinaryData(std::string_view name);

  // Writes open the section, write and close the key, also when the write fails.
  void WriteBool(std::string_view name, bool value);
  void WriteCurrency(std::string_view name, double value);
  void WriteDate(std::string_view name, TDateTime value);
  void WriteDateTime(std::string_view name, TDateTime value);
  void WriteFloat(std::string_view name, double value);
  void WriteInteger(std::string_view name, std::int32_t value);
  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteTime(std::string_view name, TDateTime value);
  void WriteBinaryData(std::string_view name, const void* buffer, std::size_t bufSize);

 private:
  // Opens the section and raises the not-found error when `name` is missing.
  void OpenForRead(std::string_view name);
  // Opens the section and tells whether `name` exists (the with-default reads).
  bool OpenAndCheck(std::string_view name);
  double ReadOpenCurrency(std::string_view name);
  template <typename TWrite>
  void WriteClosing(TWrite write);

  platform::TRegistry FReg;
  std::string FRootSection = "\\Software\\";
  std::string FSection;
  TTypeSection FTypeSection = TTypeSection::tHKEY_CURRENT_USER;
  TTypeAccess FTypeAccess = TTypeAccess::tKEY_ALL_ACCESS;
};

}  // namespace olm
