#include "updater/engine/get_file_protocol.h"

#include <pugixml.hpp>

#include <cctype>

#include "common/base64.h"
#include "common/strings.h"
#include "common/variant.h"
#include "common/xml_text.h"
#include "platform/exception.h"

namespace olm {

namespace {

// A failed consistency check of a "get_file" answer.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  std::string ClassName() const override { return "EAssertionFailed"; }
};

[[noreturn]] void RaiseConvert(const std::string& text) {
  throw EConvertError("Can not convert string to TDateTime: " + text);
}

int DigitsAt(const std::string& text, const std::string& whole, size_t pos, size_t count) {
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
      RaiseConvert(whole);
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The root element's start tag of `text` as a document of its own (a piece answer
// is mostly Base64 text, a request needs nothing else); empty when there is none.
pugi::xml_document RootStartTag(std::string_view text) {
  pugi::xml_document doc;
  std::size_t open = text.find('<');
  while (open != std::string_view::npos && open + 1 < text.size() &&
         (text[open + 1] == '?' || text[open + 1] == '!'))
    open = text.find('<', open + 1);
  if (open == std::string_view::npos) return doc;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return doc;
  std::string tag(text.substr(open, close - open));
  if (!tag.ends_with('/')) tag += '/';
  tag += '>';
  if (!doc.load_buffer(tag.data(), tag.size(), pugi::parse_minimal | pugi::parse_escapes)) doc.reset();
  return doc;
}

// "part_size", which must be there.
int64_t PartSizeOf(const pugi::xml_node& root) {
  const pugi::xml_attribute attr = root.attribute("part_size");
  if (!attr) throw EConvertError(std::string("'' is not a valid integer value"));
  return TVariant(std::string(attr.value())).ToInt64();
}

bool FinishedOf(const pugi::xml_node& root) {
  const pugi::xml_attribute attr = root.attribute("finished");
  if (!attr) throw EConvertError("'' is not a valid boolean value");
  return ParseServerBoolean(attr.value());
}

TGetFileHead HeadOf(const pugi::xml_node& root) {
  TGetFileHead head;
  if (root.attribute("part_size")) head.PartSize = PartSizeOf(root);
  head.Finished = FinishedOf(root);
  return head;
}

// The Base64 text of a piece: its single text node as it stands (no copy of a
// piece of 133 KB), else the text of all of them, kept in `joined`.
std::string_view PieceText(const TXMLNode& fileNode, std::string& joined) {
  const pugi::xml_node node = fileNode.Pugi();
  const pugi::xml_node first = node.first_child();
  if (first && first == node.last_child() &&
      (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
    return first.value();
  joined = fileNode.Text();
  return joined;
}

// The "FILE" element: the first child of that name, else the first such element
// among the root's children.
TXMLNode FileNode(const TXMLNode& root) {
  TXMLNode fileNode;
  if (!FindChild(root, "FILE", fileNode) || fileNode.Name() != "FILE")
    for (const TXMLNode& child : ChildElements(root))
      if (child.Name() == "FILE") {
        fileNode = child;
        break;
      }
  return fileNode;
}

}  // namespace

std::string GetFileRequestText(const std::string& name, int64_t offset) {
  return "<CLIENTUPDATE action=\"get_file\" file_name=\"" + XmlEscapeAttribute(name) +
         "\" max_size=\"" + std::to_string(kGetFilePieceSize) + "\" offset = \"" +
         std::to_string(offset) + "\"/>";
}

std::optional<TGetFileRequest> ReadGetFileRequest(std::string_view task) {
  const pugi::xml_document doc = RootStartTag(task);
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "CLIENTUPDATE" ||
      std::string_view(root.attribute("action").value()) != "get_file")
    return std::nullopt;
  const pugi::xml_attribute name = root.attribute("file_name");
  const pugi::xml_attribute offset = root.attribute("offset");
  if (!name || !offset) return std::nullopt;
  try {
    return TGetFileRequest{name.value(), TVariant(std::string(offset.value())).ToInt64()};
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

TGetFileHead ReadGetFileHead(const TXMLNode& root) { return HeadOf(root.Pugi()); }

std::optional<TGetFileHead> PeekGetFileHead(std::string_view answer) {
  const pugi::xml_document doc = RootStartTag(answer);
  const pugi::xml_node root = doc.document_element();
  if (!root) return std::nullopt;
  try {
    return HeadOf(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TGetFilePiece ReadGetFileAnswer(const TXMLNode& root, const std::string& name) {
  const TXMLNode fileNode = FileNode(root);
  std::string joined;
  std::optional<std::string> decoded =
      fileNode.IsNull() ? std::string() : DecodeBase64(PieceText(fileNode, joined));
  if (!decoded) throw EConvertError("Invalid Base64 text in the piece of " + name);
  TGetFilePiece piece;
  piece.Bytes = std::move(*decoded);
  if (!piece.Bytes.empty() && static_cast<int64_t>(piece.Bytes.size()) != PartSizeOf(root.Pugi()))
    throw EAssertionFailed("Assertion failure (client\\updater\\src\\ClientUpdateUtils, line 594)");
  piece.Finished = FinishedOf(root.Pugi());
  const pugi::xml_attribute timeAttr = root.Pugi().attribute("time");
  piece.Time = timeAttr ? ParseServerFileTime(timeAttr.value()) : TDateTime();
  return piece;
}

TDateTime ParseServerFileTime(const std::string& whole) {
  std::string text = whole;
  if (text.size() >= 24 && text.size() <= 29) text.resize(23);
  TDateParts parts;
  if (text.size() == 10 || (text.size() >= 21 && text.size() <= 23)) {
    parts.Year = DigitsAt(text, whole, 0, 4);
    parts.Month = DigitsAt(text, whole, 5, 2);
    parts.Day = DigitsAt(text, whole, 8, 2);
    if (text.size() > 10) {
      parts.Hour = DigitsAt(text, whole, 11, 2);
      parts.Minute = DigitsAt(text, whole, 14, 2);
      parts.Second = DigitsAt(text, whole, 17, 2);
      parts.Millisecond = DigitsAt(text, whole, 20, text.size() - 20);
    }
  } else if (text.size() == 12) {
    parts.Hour = DigitsAt(text, whole, 0, 2);
    parts.Minute = DigitsAt(text, whole, 3, 2);
    parts.Second = DigitsAt(text, whole, 6, 2);
    parts.Millisecond = DigitsAt(text, whole, 9, 3);
  } else {
    RaiseConvert(whole);
  }
  try {
    return EncodeDateTime(parts);
  } catch (const EConvertError&) {
    RaiseConvert(whole);
  }
}

bool ParseServerBoolean(const std::string& text) {
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  try {
    return TVariant(text).ToInt64() != 0;
  } catch (const EConvertError&) {
    throw EConvertError("'" + text + "' is not a valid boolean value");
  }
}

}  // namespace olm
