#pragma once
// Key names of the command line and the text format of exported keys, in the manner
// of registry editor files: a "Windows Registry Editor Version 5.00" header, one
// "[HKEY_CURRENT_USER\path]" section per key, then one line per value:
//   @="default value"            "name"="text with \\ and \""
//   "n"=dword:0000000a           "q"=hex(b):0a,00,00,00,00,00,00,00
//   "b"=hex:01,02,ff             "e"=hex(2):25,00,...   (UTF-16LE, NUL-terminated)
//   "m"=hex(7):61,00,00,00,00,00 (UTF-16LE strings, each NUL-terminated, then a NUL)
//   "x"=hex(N):...               any other type N (hexadecimal), its bytes as they are
// "[-KEY]" deletes a key, "name"=- a value. Long hex lists continue on the next
// line after a trailing "\". Files are written in UTF-8; UTF-16LE with a byte-order
// mark is read too, and so are "REGEDIT4" files, whose texts (hex(2) and hex(7)
// included) are single bytes of the ANSI code page.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace olm::platform::regtool {

struct TKeyName {
  TRootKey Root = TRootKey::CurrentUser;
  std::string Path;  // segments joined by "\", no leading or trailing "\"

  // "HKEY_CURRENT_USER\Software\x", or the root name alone for the root key.
  std::string Full() const;
  // The path as an absolute path for TRegistry ("\Software\x").
  std::string Absolute() const { return "\\" + Path; }
};

// Parses "HKCU\...", "HKEY_CURRENT_USER\...", "HKLM\...", "HKEY_LOCAL_MACHINE\..."
// (root names in any letter case). Raises ERegistryException for any other root.
TKeyName ParseKeyName(std::string_view text);

// A value of any type of the registry's current key, as the hive stores it; raises
// ERegistryException when it does not exist.
TRegValue ReadRawValue(TRegistry& reg, const std::string& name);

// The export file text of `key` with all its values and subkeys.
std::string ExportKey(TRegistry& reg, const TKeyName& key);

struct TRegFileEntry {
  enum class TKind { Key, DeleteKey, Value, DeleteValue };
  TKind Kind = TKind::Key;
  TKeyName Key;      // the section the entry belongs to
  std::string Name;  // value name ("" for the default value)
  TRegDataType Type = TRegDataType::Unknown;
  std::string Data;
};

// Parses a whole file before anything is written, so a malformed file changes
// nothing. Raises ERegistryException "<fileName>, line <n>: <problem>".
std::vector<TRegFileEntry> ParseRegFile(std::string_view text, const std::string& fileName);
void ApplyRegFile(TRegistry& reg, const std::vector<TRegFileEntry>& entries);

}  // namespace olm::platform::regtool
