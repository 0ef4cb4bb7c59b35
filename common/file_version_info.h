#pragma once
// The version resource of one file: its fixed file information (file and product
// version numbers) and its string values ("ProductName", "FileDescription", ...).
// Reads PE files and our own ELF binaries alike (platform/version_resource.h).
//
// A TFileVersionInfo is a plain value: safe to use from any thread, not shared.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace olm {

// The fixed version block of a version resource (VS_FIXEDFILEINFO), field by field.
struct TFixedFileInfo {
  static constexpr std::uint32_t kSignature = 0xFEEF04BD;

  std::uint32_t Signature = 0;
  std::uint32_t StrucVersion = 0;
  std::uint32_t FileVersionMS = 0;  // major << 16 | minor
  std::uint32_t FileVersionLS = 0;  // release << 16 | build
  std::uint32_t ProductVersionMS = 0;
  std::uint32_t ProductVersionLS = 0;
  std::uint32_t FileFlagsMask = 0;
  std::uint32_t FileFlags = 0;
  std::uint32_t FileOS = 0;
  std::uint32_t FileType = 0;
  std::uint32_t FileSubtype = 0;
  std::uint32_t FileDateMS = 0;
  std::uint32_t FileDateLS = 0;
};

struct TFileVersionInfo {
  // Size of the version resource in bytes; 0 when the file has none.
  std::int32_t FSize = 0;
  // The raw version resource; empty when there is none.
  std::string FInfo;

  // Reads the version resource of `fileName`; an empty name means the running
  // program's own file. A missing or damaged file leaves the record empty.
  void Init(const std::filesystem::path& fileName);
  bool IsEmpty() const { return FInfo.empty(); }

  // Copies the fixed version block; false when there is none.
  bool GetFixedInfo(TFixedFileInfo& info) const;
  // "major.minor" of the file version; with `minor` also ".release.build".
  // Empty without a fixed block.
  std::string GetVerStr(bool minor) const;
  // A string value such as "ProductName" (UTF-8) from the string table that the
  // first translation names, trimmed of surrounding blanks; empty when absent.
  std::string GetStrValue(const std::string& name) const;

  // The value at `subBlock` ("\\", "\\VarFileInfo\\Translation",
  // "\\StringFileInfo\\041904E3\\ProductName"), key names compared without
  // regard to ASCII case: the raw bytes of a binary value, or the UTF-16LE
  // units of a text value. Nothing when the path does not exist.
  std::optional<std::string_view> QueryValue(std::string_view subBlock) const;

  // The two 16-bit halves of a version word as "high.low".
  static std::string ToStr(std::uint32_t word);
  // Init(fileName) then GetVerStr(minor).
  static std::string GetFileVerStr(const std::filesystem::path& fileName, bool minor);
  // The version of the running program.
  static std::string GetExeVerStr(bool minor);
};

}  // namespace olm
