#include "updater/engine/get_file_protocol.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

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

// The piece of the answer whose root element is `root`, with its decoded bytes.
TGetFilePiece PieceOf(const pugi::xml_node& root, std::string bytes) {
  TGetFilePiece piece;
  piece.Bytes = std::move(bytes);
  if (!piece.Bytes.empty() && static_cast<int64_t>(piece.Bytes.size()) != PartSizeOf(root))
    throw EAssertionFailed("Assertion failure (client\\updater\\src\\ClientUpdateUtils, line 594)");
  piece.Finished = FinishedOf(root);
  const pugi::xml_attribute timeAttr = root.attribute("time");
  piece.Time = timeAttr ? ParseServerFileTime(timeAttr.value()) : TDateTime();
  return piece;
}

// Reads the answer text `text` from `pos`, which stands after a part of it.
class TAnswerCursor {
 public:
  TAnswerCursor(std::string_view text, std::size_t pos) : FText(text), FPos(pos) {}

  std::size_t Pos() const { return FPos; }
  bool AtEnd() {
    SkipBlanks();
    return FPos == FText.size();
  }
  // Blanks, then `word`; the cursor stands after it when found and does not move
  // otherwise.
  bool Take(std::string_view word) {
    const std::size_t start = FPos;
    SkipBlanks();
    if (FText.substr(FPos).starts_with(word)) {
      FPos += word.size();
      return true;
    }
    FPos = start;
    return false;
  }
  // The end tag of `name`: "</", the name, blanks, ">"; the cursor does not move
  // when it is not there.
  bool TakeEndTag(std::string_view name) {
    const std::size_t start = FPos;
    if (Take("</") && FText.substr(FPos).starts_with(name)) {
      FPos += name.size();
      if (Take(">")) return true;
    }
    FPos = start;
    return false;
  }
  // The text up to the next "<" (or the end); the cursor stands on the "<".
  std::string_view TakeText() {
    const std::size_t end = std::min(FText.find('<', FPos), FText.size());
    const std::string_view text = FText.substr(FPos, end - FPos);
    FPos = end;
    return text;
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size() && IsXmlBlank(FText[FPos])) ++FPos;
  }
  static bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  std::string_view FText;
  std::size_t FPos;
};

// An element name's first character (comments, declarations and end tags start
// otherwise).
bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where the start tag that opens at `open` ends (its ">"), quoted values skipped;
// npos when it does not end or holds a "<".
std::size_t StartTagEnd(std::string_view text, std::size_t open) {
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '>') return pos;
    if (c == '<') return std::string_view::npos;
    if (c == '"' || c == '\'') {
      pos = text.find(c, pos + 1);
      if (pos == std::string_view::npos) return pos;
    }
  }
  return std::string_view::npos;
}

// An answer of the shape the server writes, read without building its tree: an
// optional declaration, the root's start tag, at most one "FILE" element holding
// nothing but canonical Base64 text, the root's end tag, blanks between them. The
// part up to the root's start tag is parsed as the whole answer would be. Nothing
// for any other text; the full parse then decides what it means.
std::optional<TGetFilePiece> ReadPlainAnswer(std::string_view text) {
  TAnswerCursor cursor(text, 0);
  if (cursor.Take("<?xml")) {
    const std::size_t declarationEnd = text.find("?>", cursor.Pos());
    if (declarationEnd == std::string_view::npos) return std::nullopt;
    cursor = TAnswerCursor(text, declarationEnd + 2);
  }
  if (!cursor.Take("<")) return std::nullopt;
  const std::size_t open = cursor.Pos() - 1;
  if (open + 1 >= text.size() || !IsNameStart(text[open + 1])) return std::nullopt;
  const std::size_t close = StartTagEnd(text, open);
  if (close == std::string_view::npos) return std::nullopt;
  const bool empty = text[close - 1] == '/';

  std::string head(text.substr(0, empty ? close + 1 : close));
  if (!empty) head += "/>";
  const TXMLParseResult parsed = LoadXMLDocument(head);
  if (!parsed) return std::nullopt;
  const pugi::xml_node root = parsed.Root.Pugi();

  cursor = TAnswerCursor(text, close + 1);
  std::string bytes;
  if (!empty && !cursor.TakeEndTag(root.name())) {
    if (!cursor.Take("<FILE>")) return std::nullopt;
    std::optional<std::string> decoded = DecodeCanonicalBase64(cursor.TakeText());
    if (!decoded || !cursor.TakeEndTag("FILE") || !cursor.TakeEndTag(root.name()))
      return std::nullopt;
    bytes = std::move(*decoded);
  }
  if (!cursor.AtEnd()) return std::nullopt;
  return PieceOf(root, std::move(bytes));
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
  return PieceOf(root.Pugi(), std::move(*decoded));
}

TGetFilePiece ReadGetFileAnswerText(std::string_view answer, const std::string& name) {
  if (std::optional<TGetFilePiece> piece = ReadPlainAnswer(answer)) return std::move(*piece);
  return ReadGetFileAnswer(ParseXMLRoot(answer), name);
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
