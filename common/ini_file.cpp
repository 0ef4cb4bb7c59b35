/*
 * Loads ini text into an ordered list of sections and entries, edits it in memory and turns it
 * back into text. LoadFromFile reads bytes, DecodeIniText makes them UTF-8 and LoadFromText parses
 * the lines; the accessors then search linearly with SameName, so the first match wins among
 * duplicates. Comment lines and lines without "=" are not stored, so Text() does not bring them
 * back.
 */
#include "common/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/streams.h"
#include "common/strings.h"
#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm {

namespace {

// ASCII first: the names of ini files nearly always are.
bool SameName(std::string_view a, std::string_view b) {
  return SameText(a, b) || platform::FoldText(a) == platform::FoldText(b);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// The lines of a text ending with CR LF, LF or CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // Takes CR LF as one break; otherwise each such line would be followed by an empty one.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

// Byte order marks are tested first; unmarked bytes stay as they are when valid UTF-8 and are
// otherwise converted from the ANSI code page.
std::string DecodeIniText(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    std::istringstream stream{std::string(bytes)};
    return StreamToString(stream);
  }
  // The mark must go, or the first line would not start with "[" and its section header would be
  // missed.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  return platform::IsValidUtf8(bytes) ? std::string(bytes) : platform::AnsiToUtf8(bytes);
}

TIniFile::TIniFile(const std::string& fileName) { LoadFromFile(fileName); }

// A missing file is not an error: it loads as empty text and its name is still kept. The old
// contents survive if an error is raised while reading, as they are cleared only in LoadFromText.
void TIniFile::LoadFromFile(const std::string& fileName) {
  std::string bytes;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(fileName, error);
  if (error && status.type() != std::filesystem::file_type::not_found)
    throw EOSError::FromCode(error.value(), "\r" + fileName);
  if (status.type() == std::filesystem::file_type::directory)
    throw EOSError::FromCode(EISDIR, "\r" + fileName);
  if (std::filesystem::exists(status)) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EOSError::Last("\r" + fileName);
    std::ostringstream content;
    content << in.rdbuf();  // an empty file leaves `content` failed, which is fine
    if (in.bad()) throw EOSError::FromCode(EIO, "\r" + fileName);
    bytes = std::move(content).str();
  }
  LoadFromText(DecodeIniText(bytes));
  // Must come after LoadFromText, whose Clear() empties the name.
  FFileName = fileName;
}

void TIniFile::LoadFromText(std::string_view text) {
  Clear();
  // Adding a section can move the others, so this pointer is set anew each time one is added.
  TSection* current = nullptr;
  for (std::string_view rawLine : SplitLines(text)) {
    const std::string line = Trim(rawLine);
    // A semicolon counts only at the start of the trimmed line; later in the line it is part of
    // the value.
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
      // A repeated header continues the section already there instead of creating a second one.
      current = FindSection(name);
      if (!current) current = &AddSection(name);
      continue;
    }
    // The first "=" divides the line: "a=b=c" gives key "a" and value "b=c".
    const std::size_t equal = line.find('=');
    if (equal == std::string::npos) continue;
    std::string key = Trim(std::string_view(line).substr(0, equal));
    if (key.empty()) continue;
    // Entries before any header go to the unnamed section, created only when such an entry turns
    // up.
    if (!current) {
      current = FindSection("");
      if (!current) current = &AddSection("");
    }
    // Repeated keys are all kept; ReadString returns the first.
    current->Entries.push_back({std::move(key), Trim(std::string_view(line).substr(equal + 1))});
  }
}

void TIniFile::Clear() {
  FSections.clear();
  FFileName.clear();
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  for (const TSection& section : FSections)
    if (SameName(section.Name, name)) return &section;
  return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

// Use the returned reference before sections are next added or erased. An unnamed section added
// after A and B is rotated to give unnamed, A, B.
TIniFile::TSection& TIniFile::AddSection(std::string_view name) {
  FSections.push_back(TSection{std::string(name), {}});
  if (!name.empty()) return FSections.back();
  // The unnamed section goes first; rotated there rather than inserted, which
  // would move-construct every section in place.
  std::rotate(FSections.rbegin(), FSections.rbegin() + 1, FSections.rend());
  return FSections.front();
}

// A key present with an empty value gives the empty string; `def` is for a missing section or key.
std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
  if (const TSection* found = FindSection(section))
    for (const TEntry& entry : found->Entries)
      if (SameName(entry.Key, key)) return entry.Value;
  return std::string(def);
}

// Replaces the value of the first match and keeps the key's existing spelling; a missing section
// or key is appended.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  TSection* found = FindSection(section);
  if (!found) found = &AddSection(section);
  for (TEntry& entry : found->Entries) {
    if (SameName(entry.Key, key)) {
      entry.Value = value;
      return;
    }
  }
  found->Entries.push_back({std::string(key), std::string(value)});
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& section : FSections)
    if (!section.Name.empty()) names.push_back(section.Name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* found = FindSection(section))
    for (const TEntry& entry : found->Entries) keys.push_back(entry.Key);
  return keys;
}

std::vector<std::string> TIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  if (const TSection* found = FindSection(section))
    for (const TEntry& entry : found->Entries) lines.push_back(entry.Key + "=" + entry.Value);
  return lines;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* found = FindSection(section);
  return found && std::any_of(found->Entries.begin(), found->Entries.end(),
                              [&](const TEntry& entry) { return SameName(entry.Key, key); });
}

void TIniFile::EraseSection(std::string_view section) {
  std::erase_if(FSections, [&](const TSection& item) { return SameName(item.Name, section); });
}

// Removes every duplicate of the key, as a remaining one would otherwise become the value
// ReadString finds.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (TSection* found = FindSection(section))
    std::erase_if(found->Entries, [&](const TEntry& entry) { return SameName(entry.Key, key); });
}

std::string TIniFile::Text() const {
  std::string text;
  for (const TSection& section : FSections) {
    // The unnamed section has no header, so it reads back correctly only because AddSection keeps
    // it first.
    if (!section.Name.empty()) text += "[" + section.Name + "]\r\n";
    for (const TEntry& entry : section.Entries) text += entry.Key + "=" + entry.Value + "\r\n";
    // The blank line after each section is skipped on loading; section A with k=v gives "[A]",
    // "k=v" and an empty line.
    text += "\r\n";
  }
  return text;
}

}  // namespace olm
