/*
 * Stateless helpers that name root keys and value types, convert string lists to and from their
 * stored bytes, split key paths and check names and texts. The checks return nothing and raise
 * ERegistryException on bad input, so a caller runs them before storing. Both name checks rest on
 * CountPrintable, which validates and measures in a single pass.
 */
#include "platform/registry_types.h"

#include "platform/code_page.h"

namespace olm::platform {

namespace {

constexpr std::size_t MaxKeyNameLength = 255;      // characters
constexpr std::size_t MaxValueNameLength = 16383;  // characters

// Number of characters, or nullopt when `s` is not valid UTF-8 or holds a control
// character.
std::optional<std::size_t> CountPrintable(std::string_view s) {
  std::size_t count = 0;
  // The header advances only `count`; the loop relies on NextCodePoint to move `i` past each
  // character. Limits therefore apply to characters, not bytes: "é" takes two bytes but counts
  // once.
  for (std::size_t i = 0; i < s.size(); ++count) {
    const std::optional<char32_t> cp = NextCodePoint(s, i);
    if (!cp || *cp < 0x20 || *cp == 0x7F) return std::nullopt;
  }
  return count;
}

}  // namespace

const char* RootKeyName(TRootKey root) {
  return root == TRootKey::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string RegTypeName(TRegDataType type) {
  // Numbers without an enumerator match no case and drop to the formatting below.
  switch (type) {
    case TRegDataType::Unknown:
      return "REG_NONE";
    case TRegDataType::String:
      return "REG_SZ";
    case TRegDataType::ExpandString:
      return "REG_EXPAND_SZ";
    case TRegDataType::Binary:
      return "REG_BINARY";
    case TRegDataType::Integer:
      return "REG_DWORD";
    case TRegDataType::BigEndianInteger:
      return "REG_DWORD_BIG_ENDIAN";
    case TRegDataType::Link:
      return "REG_LINK";
    case TRegDataType::MultiString:
      return "REG_MULTI_SZ";
    case TRegDataType::ResourceList:
      return "REG_RESOURCE_LIST";
    case TRegDataType::FullResourceDescriptor:
      return "REG_FULL_RESOURCE_DESCRIPTOR";
    case TRegDataType::ResourceRequirementsList:
      return "REG_RESOURCE_REQUIREMENTS_LIST";
    case TRegDataType::Int64:
      return "REG_QWORD";
  }
  // The longest result, with eight hex digits, takes 24 bytes including the NUL.
  char text[32];
  std::snprintf(text, sizeof text, "REG_UNKNOWN(0x%x)", static_cast<unsigned>(type));
  return text;
}

std::string PackMultiString(const std::vector<std::string>& strings) {
  std::string data;
  for (const std::string& text : strings) {
    if (text.empty() || text.find('\0') != std::string::npos)
      throw ERegistryException("A multi-string value cannot hold an empty string or a NUL");
    data += text;
    data += '\0';
  }
  // The extra NUL ends the list: "a" and "b" give five bytes, and an empty list gives one.
  return data + '\0';
}

std::vector<std::string> UnpackMultiString(std::string_view data) {
  std::vector<std::string> strings;
  while (!data.empty()) {
    const std::size_t end = data.find('\0');
    // An empty string marks the end of the list, so anything stored after it is ignored.
    if (end == 0) break;
    strings.emplace_back(data.substr(0, end));
    // The last string had no NUL. Going on would loop forever, because npos + 1 wraps to 0 and
    // nothing would be removed.
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return strings;
}


std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('\\');
    const std::string_view segment = path.substr(0, slash);
    // Skipping empty pieces makes "\A\\B\" give A and B, and a path of backslashes alone give no
    // segments.
    if (!segment.empty()) segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

std::string FoldName(std::string_view name) { return FoldText(name); }

void CheckKeyName(std::string_view name) {
  // Throws on every call, which is why `length` can be dereferenced below without another test.
  const auto fail = [&](const char* why) {
    throw ERegistryException("Invalid registry key name '" + std::string(name) + "': " + why);
  };
  if (name.empty()) fail("the name is empty");
  if (name.find('\\') != std::string_view::npos) fail("the name contains a backslash");
  const std::optional<std::size_t> length = CountPrintable(name);
  if (!length) fail("the name is not valid UTF-8 or holds a control character");
  if (*length > MaxKeyNameLength) fail("the name is longer than 255 characters");
}

void CheckValueName(std::string_view name) {
  const auto fail = [&](const char* why) {
    throw ERegistryException("Invalid registry value name '" + std::string(name) + "': " + why);
  };
  // An empty name counts 0 characters and passes, unlike in CheckKeyName; it names a key's default
  // value. Backslashes are allowed too.
  const std::optional<std::size_t> length = CountPrintable(name);
  if (!length) fail("the name is not valid UTF-8 or holds a control character");
  if (*length > MaxValueNameLength) fail("the name is longer than 16383 characters");
}

void CheckTextData(std::string_view valueName, std::string_view text) {
  // Control characters are not rejected here as they are in names, so texts may hold line breaks
  // and packed lists their NULs.
  if (!IsValidUtf8(text))
    throw ERegistryException("Failed to set data for '" + std::string(valueName) +
                             "': the text is not valid UTF-8");
}

}  // namespace olm::platform
