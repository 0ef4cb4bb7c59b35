/*
 * Parses UTF-8 text into a pugixml document, builds new documents, and reads and edits them
 * through handles that share ownership of the tree. LoadXMLDocument parses, checks the top level
 * and reports failure as data; ParseXMLRoot turns that report into exceptions. The free routines
 * look names up through FindChild and FindAttr, which ignore ASCII case, while the attribute
 * methods of TXMLNode match names exactly. Handles point into the live tree, so an edit made
 * through one is seen through the others, and removing a node invalidates the handles into it.
 */
#include "common/xml_node.h"

#include <algorithm>
#include <utility>

#include "common/strings.h"

namespace olm {

namespace {

// CDATA, comments, processing instructions, the declaration and the document type
// stay nodes of their own, as a DOM keeps them. Entities of a document type are not
// expanded by the parser at all, so a hostile document cannot blow up or reach out.
// The text is read as a fragment and its top level checked by CheckTopLevel.
constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_fragment;

// The library hands its output over in pieces of a given length, so each piece is appended to what
// came before.
class TStringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    FText.append(static_cast<const char*>(data), size);
  }
  std::string FText;
};

// Printing a node, unlike saving a document, adds no declaration of its own; one appears only if
// it is a node of the printed tree.
std::string Serialise(pugi::xml_node node) {
  TStringWriter writer;
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(writer.FText);
}

// The bytes after the first of a multi-byte character have the form 10xxxxxx. Skipping them counts
// characters: "é" is C3 A9, and only C3 counts.
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Scans in document order, so the first match wins. Without a match the result is a null
// attribute, whose value reads as an empty string; callers rely on that.
pugi::xml_attribute FindAttr(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute attr : node.attributes()) {
    if (SameText(attr.name(), name)) return attr;
  }
  return {};
}

// Line and column (1-based, column in characters) of a byte offset into `text`.
void Locate(std::string_view text, ptrdiff_t offset, int& line, int& column) {
  const size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), text.size());
  const std::string_view before = text.substr(0, end);
  line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  const size_t lineStart = before.rfind('\n');
  const std::string_view lineText =
      lineStart == std::string_view::npos ? before : before.substr(lineStart + 1);
  column = 1 + static_cast<int>(std::count_if(lineText.begin(), lineText.end(),
                                              [](char c) { return !IsUtf8Continuation(c); }));
}

// Leaves Root null, which is what makes the result test as false.
void Fail(TXMLParseResult& result, std::string_view xml, std::string reason, ptrdiff_t offset) {
  result.Reason = std::move(reason);
  Locate(xml, offset, result.Line, result.Column);
}

// The parser reads the text as a fragment, so that what it would silently drop at
// the top level stays visible here. Returns why `node` may not stand where it is.
const char* CheckTopLevel(pugi::xml_node node, pugi::xml_node root) {
  // `root` is the element met so far, null before the first. Whitespace between top-level nodes
  // never gets here because the parser drops it. Comments and processing instructions fall to the
  // default and may stand anywhere, but even a comment before the declaration makes the
  // declaration misplaced.
  switch (node.type()) {
    case pugi::node_element:
      return root ? "More than one document element" : nullptr;
    case pugi::node_pcdata:
    case pugi::node_cdata:
      return "Text outside the document element";
    case pugi::node_declaration:
      return node.previous_sibling() ? "XML declaration not at the start" : nullptr;
    case pugi::node_doctype:
      return root ? "Document type after the document element" : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

// The base class is initialised first, so the message is built while `reason` is still intact;
// only then is it moved into FReason.
EDOMParseError::EDOMParseError(std::string reason, int line, int column)
    : Exception(reason + " (line " + std::to_string(line) + ", column " +
                std::to_string(column) + ")"),
      FReason(std::move(reason)),
      FLine(line),
      FColumn(column) {}

TXMLParseResult LoadXMLDocument(std::string_view xml) {
  auto document = std::make_shared<pugi::xml_document>();
  // The text is already decoded: an encoding named in its declaration does not apply.
  const pugi::xml_parse_result parsed =
      document->load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
  TXMLParseResult result;
  if (!parsed) {
    Fail(result, xml, parsed.description(), parsed.offset);
    return result;
  }
  pugi::xml_node root;
  for (pugi::xml_node node : document->children()) {
    // The check comes before `root` is updated, so an element is compared with earlier ones and
    // not with itself. In "<a/><b/>", a passes with a null root and b fails because root is then
    // a.
    if (const char* misplaced = CheckTopLevel(node, root)) {
      Fail(result, xml, misplaced, node.offset_debug());
      return result;
    }
    if (node.type() == pugi::node_element) root = node;
  }
  if (!root) {
    // Fragment mode accepts a text without elements, even an empty one, so the case is detected
    // here. The flag lets ParseXMLRoot tell it from a syntax error; the position given is the end
    // of the text.
    result.NoRoot = true;
    Fail(result, xml, "No document element found", static_cast<ptrdiff_t>(xml.size()));
    return result;
  }
  // Only the shared pointer moves, not the document object, so the node in `root` stays valid.
  result.Root = TXMLNode(std::move(document), root);
  return result;
}

// Goes down first, then to the next sibling, then climbs until an ancestor has one. In
// <a><b><c/></b><d/></a> with top a, c has neither child nor sibling, so the walk climbs to b and
// returns d. Reaching `top` ends the climb, so siblings of `top` are never entered.
pugi::xml_node NextInSubtree(pugi::xml_node node, pugi::xml_node top) {
  if (node.first_child()) return node.first_child();
  while (node && node != top) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return {};
}

// --- TXMLNode ---

TXMLNode::TXMLNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node)
    : FDocument(std::move(document)), FNode(node) {
  // A null handle does not keep a document alive, and the methods that test FDocument can treat it
  // as "no node".
  if (!FNode) FDocument.reset();
}

void TXMLNode::SetValue(std::string_view value) const {
  // The library wants a terminated string here, which a string_view does not promise, hence the
  // copy.
  Pugi().set_value(std::string(value).c_str());
}

std::string TXMLNode::Text() const {
  // A node without children answers with its own value: the characters of a text or CDATA node,
  // nothing for an empty element.
  if (!FNode.first_child()) return FNode.value();
  std::string text;
  for (pugi::xml_node n = FNode.first_child(); n; n = NextInSubtree(n, FNode)) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
  }
  return text;
}

void TXMLNode::SetText(std::string_view text) const {
  // Handles to the former children dangle after this.
  RemoveChildNodes();
  if (!text.empty()) AppendText(text);
}

std::string TXMLNode::Xml() const { return FNode ? Serialise(FNode) : std::string(); }

std::string TXMLNode::DocumentXml() const {
  return FDocument ? Serialise(*FDocument) : std::string();
}

TXMLNode TXMLNode::OwnerDocument() const {
  // The document is itself a node in pugixml, so it fits an ordinary handle that shares the same
  // ownership.
  return FDocument ? TXMLNode(FDocument, *FDocument) : TXMLNode();
}

TXMLNode TXMLNode::DocumentElement() const {
  return FDocument ? Wrap(FDocument->document_element()) : TXMLNode();
}

// The list is a snapshot: nodes appended later are not in it, and a null handle gives an empty
// one.
std::vector<TXMLNode> TXMLNode::ChildNodes() const {
  std::vector<TXMLNode> nodes;
  for (pugi::xml_node child : FNode.children()) nodes.push_back(Wrap(child));
  return nodes;
}

TXMLNode TXMLNode::AppendChild(std::string_view name) const {
  return Wrap(Pugi().append_child(std::string(name).c_str()));
}

TXMLNode TXMLNode::AppendCDATA(std::string_view value) const {
  // Where the node cannot take children, such as a text node or a null handle, this yields a null
  // node; setting its value does nothing and a null handle is returned.
  pugi::xml_node node = Pugi().append_child(pugi::node_cdata);
  node.set_value(std::string(value).c_str());
  return Wrap(node);
}

TXMLNode TXMLNode::AppendText(std::string_view text) const {
  pugi::xml_node node = Pugi().append_child(pugi::node_pcdata);
  // Set with its length: no copy to terminate it, no scan to measure it.
  node.text().set(text.data(), text.size());
  return Wrap(node);
}

bool TXMLNode::RemoveChild(const TXMLNode& child) const {
  if (!FNode || !child || child.FNode.parent() != FNode) return false;
  return Pugi().remove_child(child.FNode);
}

void TXMLNode::RemoveChildNodes() const {
  // A copy of the library's handle still refers to the same node, and unlike the member it can be
  // modified in a const method.
  pugi::xml_node node = FNode;
  while (node.first_child()) node.remove_child(node.first_child());
}

bool TXMLNode::HasAttribute(std::string_view name) const {
  return !FNode.attribute(std::string(name).c_str()).empty();
}

void TXMLNode::SetAttribute(std::string_view name, std::string_view value) const {
  const std::string key(name);
  // The match is exact: on a node that holds "ID", setting "id" adds a second attribute, and
  // GetAttr goes on finding whichever comes first.
  pugi::xml_attribute attr = FNode.attribute(key.c_str());
  if (!attr) attr = Pugi().append_attribute(key.c_str());
  attr.set_value(value.data(), value.size());
}

bool TXMLNode::RemoveAttribute(std::string_view name) const {
  return Pugi().remove_attribute(std::string(name).c_str());
}

// --- Enumeration of element children ---

TXMLChildNodeEnumerator TXMLChildNodeEnumeration::GetEnumerator() const {
  return TXMLChildNodeEnumerator(*this);
}

TXMLChildNodeEnumerator TXMLChildNodeEnumeration::begin() const {
  TXMLChildNodeEnumerator enumerator(*this);
  enumerator.MoveNext();
  return enumerator;
}

// A negative FIndex marks the first step, when the element children are collected. With two
// elements, FIndex becomes 0 and 1 with true, then 2 with false.
bool TXMLChildNodeEnumerator::MoveNext() {
  if (!FCanModeNext) return false;
  if (FIndex < 0) {
    for (const TXMLNode& child : FEnumeration.Node().ChildNodes()) {
      if (child.IsElement()) FChildNodes.push_back(child);
    }
  }
  ++FIndex;
  if (static_cast<size_t>(FIndex) >= FChildNodes.size()) {
    // operator!= reads this flag to end a range-for, and further calls return at once without
    // moving FIndex.
    FCanModeNext = false;
    FCurrentNode = TXMLNode();
    return false;
  }
  FCurrentNode = FChildNodes[static_cast<size_t>(FIndex)];
  return true;
}

// --- Routines ---

TXMLNode NewXMLRoot(std::string_view rootName) {
  auto document = std::make_shared<pugi::xml_document>();
  // Appended before the root, because a declaration must open the document.
  pugi::xml_node declaration = document->append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  pugi::xml_node root = document->append_child(std::string(rootName).c_str());
  return TXMLNode(std::move(document), root);
}

TXMLNode ParseXMLRoot(std::string_view xml) {
  TXMLParseResult parsed = LoadXMLDocument(xml);
  // Tested before the general failure, since a result with NoRoot is false as well and would
  // otherwise raise EDOMParseError.
  if (parsed.NoRoot) {
    throw Exception("XML format error: root not found!\r\r" + ShortenForMessage(xml));
  }
  if (!parsed) throw parsed.Error();
  return std::move(parsed.Root);
}

bool FindChild(const TXMLNode& node, std::string_view name, TXMLNode& child) {
  for (pugi::xml_node item : node.Pugi().children()) {
    if (item.type() == pugi::node_element && SameText(item.name(), name)) {
      child = TXMLNode(node.Document(), item);
      return true;
    }
  }
  // A miss clears the output, so the caller cannot go on with a node from an earlier search.
  child = TXMLNode();
  return false;
}

TXMLNode GetRequiredChild(const TXMLNode& node, std::string_view name) {
  TXMLNode child;
  if (!FindChild(node, name, child)) {
    throw Exception("XML format error: child node with name \"" + std::string(name) +
                    "\" not found");
  }
  return child;
}

TXMLChildNodeEnumeration ChildElements(const TXMLNode& node) {
  return TXMLChildNodeEnumeration(node);
}

bool GetAttr(const TXMLNode& node, std::string_view name, TVariant& value) {
  const pugi::xml_attribute attr = FindAttr(node.Pugi(), name);
  // A present but empty attribute gives an empty string and true, not null.
  value = attr ? TVariant(std::string(attr.value())) : TVariant::Null();
  return !attr.empty();
}

bool GetAttrStr(const TXMLNode& node, std::string_view name, std::string& value) {
  const pugi::xml_attribute attr = FindAttr(node.Pugi(), name);
  value = attr.value();
  return !attr.empty();
}

bool GetNonEmptyAttr(const TXMLNode& node, std::string_view name, std::string& value) {
  return GetAttrStr(node, name, value) && !value.empty();
}

TVariant GetAttrDef(const TXMLNode& node, std::string_view name, const TVariant& def) {
  TVariant value;
  // The default replaces only an absent attribute; an empty one is returned as it is.
  return GetAttr(node, name, value) ? value : def;
}

TVariant GetRequiredAttr(const TXMLNode& node, std::string_view name) {
  TVariant value;
  if (!GetAttr(node, name, value)) {
    throw Exception("XMLPr: XML node \"" + node.Name() + "\" has no attribute \"" +
                    std::string(name) + "\"");
  }
  return value;
}

bool GetChildValue(const TXMLNode& node, std::string_view name, TVariant& value) {
  TXMLNode child;
  const bool found = FindChild(node, name, child);
  const std::string text = found ? child.Text() : std::string();
  // Unlike GetAttr, an empty text becomes null here: <a/> gives true with a null value.
  value = text.empty() ? TVariant::Null() : TVariant(text);
  return found;
}

bool GetChildValueStr(const TXMLNode& node, std::string_view name, std::string& value) {
  TXMLNode child;
  const bool found = FindChild(node, name, child);
  value = found ? child.Text() : std::string();
  return found;
}

TVariant GetChildCDATA(const TXMLNode& node, std::string_view name) {
  TXMLNode child;
  if (!FindChild(node, name, child)) return TVariant::Null();
  std::string text;
  // Only direct children count, whereas Text gathers from all descendants.
  for (const TXMLNode& item : child.ChildNodes()) {
    if (item.IsCDATA()) text += item.Value();
  }
  return TVariant(text);
}

void SetChildCDATA(const TXMLNode& node, std::string_view name, const TVariant& value) {
  const std::string text = value.ToString();
  TXMLNode child;
  if (FindChild(node, name, child)) {
    const std::vector<TXMLNode> children = child.ChildNodes();
    // A lone CDATA section is overwritten in place, so handles to it stay valid.
    if (children.size() == 1 && children.front().IsCDATA()) {
      children.front().Pugi().set_value(text.c_str());
      return;
    }
    // Whatever else the child holds goes, so that it ends with the one section.
    child.RemoveChildNodes();
  } else {
    child = node.AppendChild(name);
  }
  // An empty value still adds a section, so the child exists and GetChildCDATA reads back an empty
  // string, not null.
  child.AppendCDATA(text);
}

}  // namespace olm
