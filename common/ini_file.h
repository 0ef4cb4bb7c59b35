#pragma once
// An ini file held in memory: sections of "key=value" lines, read from a file or a
// text and changed in memory only (nothing is written back to disk).
//
// Reading rules:
// - Lines end with CR LF, LF or CR. Each line is trimmed; empty lines and lines
//   starting with ";" are comments and are not kept.
// - "[name]" starts a section (the name trimmed). A section named twice is one
//   section: the keys of the later part are appended to the first.
// - A key line splits at its first "=", key and value trimmed; lines without "=" and
//   lines with an empty key are not kept. Values are taken as they stand (quotes are
//   part of the value).
// - Key lines before the first section header belong to the unnamed section "":
//   a file without any section (such as a connection file of bare name=value lines)
//   reads as ReadSectionValues(""). ReadSections never lists the unnamed section.
// - Section and key names compare without regard to case (ASCII, Latin-1 and
//   Cyrillic letters). Keys keep their order; when a key occurs more than once in a
//   section, reads and writes use the first occurrence, ReadSection and
//   ReadSectionValues list every occurrence, DeleteKey removes them all.
//
// Threads: an object has no lock; use it from one thread at a time.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olm {

class TIniFile {
 public:
  TIniFile() = default;  // empty, no file name
  // Loads `fileName` (LoadFromFile).
  explicit TIniFile(const std::string& fileName);

  // The file this object was loaded from; empty for one built from text.
  const std::string& FileName() const { return FFileName; }

  // Replaces the content with the file's. A missing file gives an empty object; a
  // file that exists but cannot be read raises EOSError. The bytes are decoded with
  // DecodeIniText.
  void LoadFromFile(const std::string& fileName);
  // Replaces the content with the parsed text (UTF-8).
  void LoadFromText(std::string_view text);
  void Clear();

  // The first value of `key` in `section`; `def` when there is none (an empty value
  // is a value).
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Replaces the first value of `key`, or appends the key (and the section) when
  // missing. Section, key and value are single-line texts.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // Named sections in file order.
  std::vector<std::string> ReadSections() const;
  // The keys of `section` in order; empty when the section is missing.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // The lines "key=value" of `section` in order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // The content as ini text with CR LF line breaks: the unnamed section's lines
  // first, then each section as "[name]", its lines and an empty line.
  std::string Text() const;

 private:
  struct TEntry {
    std::string Key;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };

  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  TSection& AddSection(std::string_view name);

  std::string FFileName;
  std::vector<TSection> FSections;  // the unnamed section, when present, is first
};

// The text of an ini file's bytes as UTF-8: a UTF-8 or UTF-16 byte-order mark
// selects that encoding; otherwise the bytes are taken as UTF-8 when they are valid
// UTF-8, else as Windows-1251 (files written by the Windows client).
std::string DecodeIniText(std::string_view bytes);

}  // namespace olm
