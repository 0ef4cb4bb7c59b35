/*
 * Serialises a version definition into the binary tree of a Windows version resource.
 * BuildVersionBlock assembles the nodes in memory, with the fixed info as the root's value and the
 * string and translation branches as its children, and WriteNode then writes them recursively into
 * one string. Numbers are stored low byte first, and alignment is measured from the start of that
 * string, so the block must begin at offset 0. The file also parses and prints the dotted version
 * numbers that feed the definition.
 */
#include "tools/mkversion/version_block_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm::platform {

namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr std::uint32_t kFileFlagsMask = 0x3F;
constexpr std::uint32_t kFileOsWindows32 = 0x00040004;
constexpr std::uint16_t kMaxBlockLength = 0xFFFF;

enum class TValueKind : std::uint16_t { Binary = 0, Text = 1 };

// One node of the block: key, value, children. Binary values count their
// length in bytes, text values in UTF-16 units with the terminating zero.
struct TNode {
  std::string Key;
  TValueKind Kind = TValueKind::Text;
  std::string Value;  // the value's bytes as stored
  std::uint16_t ValueLength = 0;
  std::vector<TNode> Children;
};

void PutU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

// Rounds the size up with zero bytes: 13 becomes 16, and 16 stays 16.
void PadTo4(std::string& out) { out.resize((out.size() + 3) & ~std::size_t{3}, '\0'); }

// UTF-16LE bytes of `text` followed by a zero unit.
std::string Utf16Z(std::string_view text) {
  std::string out;
  for (const char16_t unit : Utf8ToUtf16(text)) PutU16(out, unit);
  PutU16(out, 0);
  return out;
}

// Writes `node` at the end of `out`, which is 4-byte aligned relative to the
// block's start. The node's length covers its contents up to the end of its
// last child, without trailing padding.
void WriteNode(std::string& out, const TNode& node) {
  const std::size_t start = out.size();
  // Reserves the three 16-bit header fields. The length is known only after the children are
  // written, so the header is patched in at the end.
  out.append(6, '\0');
  out += Utf16Z(node.Key);
  PadTo4(out);
  out += node.Value;
  for (const TNode& child : node.Children) {
    // The padding goes before each child and so counts towards the parent's length, while nothing
    // is added after the last one.
    PadTo4(out);
    WriteNode(out, child);
  }
  const std::size_t length = out.size() - start;
  // The length field has 16 bits. Without this check a larger node would be written with a wrapped
  // length.
  if (length > kMaxBlockLength) throw EConvertError("Version resource too large");
  std::string header;
  PutU16(header, static_cast<std::uint16_t>(length));
  PutU16(header, node.ValueLength);
  PutU16(header, static_cast<std::uint16_t>(node.Kind));
  out.replace(start, header.size(), header);
}

TNode FixedInfoRoot(const TVersionDefinition& definition) {
  TNode root{"VS_VERSION_INFO", TValueKind::Binary, {}, 0, {}};
  // Thirteen 32-bit words in fixed order, so the value length is 52 bytes.
  for (const std::uint32_t word :
       {kFixedInfoSignature, kFixedInfoStructVersion, definition.FileVersion.MostSignificant(),
        definition.FileVersion.LeastSignificant(), definition.ProductVersion.MostSignificant(),
        definition.ProductVersion.LeastSignificant(), kFileFlagsMask, std::uint32_t{0}, kFileOsWindows32,
        static_cast<std::uint32_t>(definition.FileType), std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0}}) {
    PutU32(root.Value, word);
  }
  root.ValueLength = static_cast<std::uint16_t>(root.Value.size());
  return root;
}

TNode StringFileInfo(const TVersionDefinition& definition) {
  // Eight hex digits and the terminating zero: language 0x0419 with code page 0x04E3 gives
  // "041904E3". VarFileInfo stores the same pair as numbers, and both come from the one
  // definition.
  char tableKey[9];
  std::snprintf(tableKey, sizeof tableKey, "%.4X%.4X", unsigned{definition.Language}, unsigned{definition.CodePage});
  TNode table{tableKey, TValueKind::Text, {}, 0, {}};
  for (const auto& [name, value] : definition.Strings) {
    std::string stored = Utf16Z(value);
    // The limit keeps the cast from wrapping. A value that long takes more than 65,535 bytes, so
    // WriteNode refuses it anyway.
    const auto units = static_cast<std::uint16_t>(std::min<std::size_t>(stored.size() / 2, kMaxBlockLength));
    table.Children.push_back({name, TValueKind::Text, std::move(stored), units, {}});
  }
  return {"StringFileInfo", TValueKind::Text, {}, 0, {std::move(table)}};
}

TNode VarFileInfo(const TVersionDefinition& definition) {
  std::string translation;
  PutU16(translation, definition.Language);
  PutU16(translation, definition.CodePage);
  TNode var{"Translation", TValueKind::Binary, translation, static_cast<std::uint16_t>(translation.size()), {}};
  return {"VarFileInfo", TValueKind::Text, {}, 0, {std::move(var)}};
}

}  // namespace

TVersionNumber TVersionNumber::Parse(std::string_view text) {
  TVersionNumber version;
  std::size_t part = 0;
  const char* pos = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    // The 16-bit type makes from_chars reject a part above 65535; it also rejects signs, spaces
    // and an empty part, so "1." and "1..2" fail.
    std::uint16_t number = 0;
    const auto [next, error] = std::from_chars(pos, end, number);
    // Also stops at one part more than Parts can hold, before anything is written past its end.
    if (error != std::errc() || part == version.Parts.size()) break;
    version.Parts[part++] = number;
    // Fewer parts are accepted: "5.3" sets the first two and leaves the others at their initial
    // value.
    if (next == end) return version;
    if (*next != '.') break;
    pos = next + 1;
  }
  throw EConvertError("'" + std::string(text) + "' is not a valid version number");
}

std::string TVersionNumber::ToString() const {
  return std::to_string(Parts[0]) + "." + std::to_string(Parts[1]) + "." + std::to_string(Parts[2]) + "." +
         std::to_string(Parts[3]);
}

// Names compare exactly, including case. An existing entry keeps its position and a new one goes
// to the end, so the order of the first calls is the order in the block.
void TVersionDefinition::SetString(const std::string& name, const std::string& value) {
  const auto found = std::find_if(Strings.begin(), Strings.end(), [&](const auto& item) { return item.first == name; });
  if (found != Strings.end()) {
    found->second = value;
  } else {
    Strings.emplace_back(name, value);
  }
}

std::string BuildVersionBlock(const TVersionDefinition& definition) {
  TNode root = FixedInfoRoot(definition);
  root.Children.push_back(StringFileInfo(definition));
  root.Children.push_back(VarFileInfo(definition));
  std::string block;
  WriteNode(block, root);
  return block;
}

}  // namespace olm::platform
