/*
 * Looks up values in a version resource, a tree of nested nodes held as raw bytes in FInfo. Init
 * loads the bytes; QueryValue parses the root and descends one key at a time through FindChild,
 * and the version and string getters build on it. Nothing is cached, so each query walks the tree
 * again. The views QueryValue returns point into FInfo and end with it or with the next Init.
 */
#include "common/file_version_info.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/code_page.h"
#include "platform/version_resource.h"

namespace olm {

namespace {

// Every node of the block: 16-bit length, value length and type, a UTF-16 key
// with its terminating zero, padding to 4 bytes, the value, padding, children.
constexpr std::size_t kNodeHeaderSize = 6;
// Type of a text value, whose length field counts 16-bit units rather than bytes.
constexpr std::uint16_t kTextValue = 1;
constexpr std::size_t kFixedInfoSize = 13 * 4;

std::size_t AlignUp4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Little-endian read. The caller must have checked that both bytes exist; the casts keep bytes
// above 0x7F from being sign-extended.
std::uint16_t U16At(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t U32At(std::string_view bytes, std::size_t at) {
  return U16At(bytes, at) | (std::uint32_t{U16At(bytes, at + 2)} << 16);
}

// Offsets into the whole block. ValueStart <= ValueEnd <= End holds, but ChildrenStart may lie
// past End, which means no children.
struct TBlockNode {
  std::size_t End = 0;  // one past the node's last byte
  std::u16string Key;
  std::size_t ValueStart = 0;
  std::size_t ValueEnd = 0;
  std::size_t ChildrenStart = 0;
};

// The node at `start`, which must end by `limit`; nothing when it is damaged.
// Offsets count from the start of the block, which the format aligns to 4.
std::optional<TBlockNode> ParseNode(std::string_view block, std::size_t start, std::size_t limit) {
  // The order matters: with start past limit the unsigned subtraction would wrap to a huge size.
  if (start > limit || limit - start < kNodeHeaderSize) return std::nullopt;
  const std::uint16_t length = U16At(block, start);
  if (length < kNodeHeaderSize || length > limit - start) return std::nullopt;
  TBlockNode node;
  node.End = start + length;
  std::size_t pos = start + kNodeHeaderSize;
  for (;; pos += 2) {
    if (node.End - pos < 2) return std::nullopt;  // the key has no terminating zero
    const char16_t unit = U16At(block, pos);
    if (unit == 0) break;
    node.Key.push_back(unit);
  }
  const std::uint16_t valueLength = U16At(block, start + 2);
  // A text length of 5 means 10 bytes; a binary length of 52 means 52 bytes.
  const std::size_t valueBytes = U16At(block, start + 4) == kTextValue ? 2 * std::size_t{valueLength} : valueLength;
  // For a node at 0 with a 15-unit key, the zero unit is at 36 and the value starts at 40; 52
  // bytes of value put the children at 92.
  node.ValueStart = std::min(AlignUp4(pos + 2), node.End);
  // Some writers count a text value in bytes; never read past the node.
  node.ValueEnd = std::min(node.ValueStart + valueBytes, node.End);
  node.ChildrenStart = AlignUp4(node.ValueStart + valueBytes);
  return node;
}

char16_t FoldAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

bool SameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Returns the first child with a matching key. A damaged child ends the search, since its length
// is the only way to reach the next one. A parsed node has at least 6 bytes, so the loop always
// advances.
std::optional<TBlockNode> FindChild(std::string_view block, const TBlockNode& parent, std::u16string_view key) {
  std::size_t pos = parent.ChildrenStart;
  while (pos < parent.End) {
    const std::optional<TBlockNode> child = ParseNode(block, pos, parent.End);
    if (!child) return std::nullopt;
    if (SameKey(child->Key, key)) return child;
    pos = AlignUp4(child->End);
  }
  return std::nullopt;
}

// Empty parts are dropped, so "\\" gives an empty list and QueryValue stays at the root. The parts
// are views into `path`.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return parts;
}

// UTF-8 of UTF-16LE units up to the first zero unit.
std::string TextValue(std::string_view units) {
  std::u16string text;
  // Stops before a lone last byte, which cannot form a unit.
  for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
    const char16_t unit = U16At(units, at);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return platform::Utf16ToUtf8(text);
}

// Removes leading and trailing characters with codes up to 32.
std::string TrimBlanks(std::string text) {
  // The unsigned cast keeps the bytes of multi-byte UTF-8 characters, all above 0x7F, from
  // counting as blanks.
  auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

void TFileVersionInfo::Init(const std::filesystem::path& fileName) {
  FInfo = platform::ReadVersionResource(fileName);
  FSize = static_cast<std::int32_t>(FInfo.size());
}

std::optional<std::string_view> TFileVersionInfo::QueryValue(std::string_view subBlock) const {
  const std::string_view block = FInfo;
  // An empty resource fails the header size check, so every query on it gives nothing.
  std::optional<TBlockNode> node = ParseNode(block, 0, block.size());
  for (const std::string_view part : SplitPath(subBlock)) {
    if (!node) break;
    node = FindChild(block, *node, platform::Utf8ToUtf16(part));
  }
  if (!node) return std::nullopt;
  return block.substr(node->ValueStart, node->ValueEnd - node->ValueStart);
}

// On false `info` is left untouched. The size is tested before the signature is read.
bool TFileVersionInfo::GetFixedInfo(TFixedFileInfo& info) const {
  const std::optional<std::string_view> value = QueryValue("\\");
  if (!value || value->size() < kFixedInfoSize || U32At(*value, 0) != TFixedFileInfo::kSignature) return false;
  // Listed in the order the values lie in the block: entry i is read from byte 4 * i, so the order
  // must not change.
  std::uint32_t* const fields[] = {&info.Signature,        &info.StrucVersion,     &info.FileVersionMS,
                                   &info.FileVersionLS,    &info.ProductVersionMS, &info.ProductVersionLS,
                                   &info.FileFlagsMask,    &info.FileFlags,        &info.FileOS,
                                   &info.FileType,         &info.FileSubtype,      &info.FileDateMS,
                                   &info.FileDateLS};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = U32At(*value, 4 * i);
  return true;
}

std::string TFileVersionInfo::GetVerStr(bool minor) const {
  TFixedFileInfo info;
  if (!GetFixedInfo(info)) return {};
  std::string text = ToStr(info.FileVersionMS);
  if (minor) text.append(".").append(ToStr(info.FileVersionLS));
  return text;
}

std::string TFileVersionInfo::GetStrValue(const std::string& name) const {
  const std::optional<std::string_view> translation = QueryValue("\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) return {};
  char table[9];
  // The table key is two 16-bit words in hex: bytes 19 04 E3 04 give "041904E3", eight digits plus
  // the terminating zero.
  std::snprintf(table, sizeof table, "%.4X%.4X", unsigned{U16At(*translation, 0)}, unsigned{U16At(*translation, 2)});
  const std::optional<std::string_view> value = QueryValue("\\StringFileInfo\\" + std::string(table) + "\\" + name);
  return value ? TrimBlanks(TextValue(*value)) : std::string();
}

std::string TFileVersionInfo::ToStr(std::uint32_t word) {
  return std::to_string(word >> 16) + "." + std::to_string(word & 0xFFFF);
}

std::string TFileVersionInfo::GetFileVerStr(const std::filesystem::path& fileName, bool minor) {
  TFileVersionInfo info;
  info.Init(fileName);
  return info.GetVerStr(minor);
}

std::string TFileVersionInfo::GetExeVerStr(bool minor) { return GetFileVerStr({}, minor); }

}  // namespace olm
