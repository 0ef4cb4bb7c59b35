#pragma once
// Builds a binary version resource (VS_VERSIONINFO): the fixed file information,
// one string table of UTF-16LE strings, and the translation that names it. The
// layout is the one resource compilers write, so that the same bytes serve in a
// PE file's resources and in our ELF section ".olm_version".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olm::platform {

// A four-part version number a.b.c.d.
struct TVersionNumber {
  std::array<std::uint16_t, 4> Parts{};

  // "a.b.c.d" with one to four decimal numbers of at most 65535; missing ones
  // are 0. Raises EConvertError for anything else.
  static TVersionNumber Parse(std::string_view text);
  std::string ToString() const;
  // The most and least significant 32 bits, as the fixed file information holds them.
  std::uint32_t MostSignificant() const { return (std::uint32_t{Parts[0]} << 16) | Parts[1]; }
  std::uint32_t LeastSignificant() const { return (std::uint32_t{Parts[2]} << 16) | Parts[3]; }
};

inline constexpr std::uint16_t kLanguageRussian = 0x0419;
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
inline constexpr std::uint16_t kCodePageCyrillic = 1251;
inline constexpr std::uint16_t kCodePageUnicode = 1200;

// File types of the fixed file information.
enum class TVersionFileType : std::uint32_t { Application = 1, Library = 2 };

struct TVersionDefinition {
  TVersionNumber FileVersion;
  TVersionNumber ProductVersion;
  TVersionFileType FileType = TVersionFileType::Application;
  // Language and code page of the string table; its key is their hex digits,
  // e.g. "041904E3".
  std::uint16_t Language = kLanguageRussian;
  std::uint16_t CodePage = kCodePageCyrillic;
  // Names and values (UTF-8), in the order they are written.
  std::vector<std::pair<std::string, std::string>> Strings;

  // Replaces the value of `name`, or appends it when absent.
  void SetString(const std::string& name, const std::string& value);
};

// The VS_VERSIONINFO block of `definition`; its length is its first 16-bit word.
std::string BuildVersionBlock(const TVersionDefinition& definition);

}  // namespace olm::platform
