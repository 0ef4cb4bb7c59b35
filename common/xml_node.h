#pragma once
// XML documents over pugixml, and the routines that read and write them with
// element and attribute names compared without regard to the case of ASCII letters.
//
// `TXMLNode` is a small copyable handle: the document it belongs to is shared by all
// handles into it and lives as long as the last of them. A null handle stands for
// "no node"; every read on it gives an empty result.
//
// Threads: a document has no lock. All handles into one document must be used from
// one thread at a time; copying a handle to another thread is fine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/variant.h"
#include "platform/exception.h"

namespace olm {

// The parser's verdict on a text that is not well-formed XML. The message is the
// parser's reason with the line and column (1-based, in characters) where it stopped.
class EDOMParseError : public Exception {
 public:
  EDOMParseError(std::string reason, int line, int column);
  const std::string& Reason() const noexcept { return FReason; }
  int Line() const noexcept { return FLine; }
  int Column() const noexcept { return FColumn; }
  std::string ClassName() const override { return "EDOMParseError"; }

 private:
  std::string FReason;
  int FLine;
  int FColumn;
};

class TXMLNode {
 public:
  TXMLNode() = default;  // null
  TXMLNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node);

  bool IsNull() const { return !FNode; }
  explicit operator bool() const { return !IsNull(); }

  pugi::xml_node_type Type() const { return FNode.type(); }
  bool IsElement() const { return Type() == pugi::node_element; }
  bool IsCDATA() const { return Type() == pugi::node_cdata; }
  bool IsText() const { return Type() == pugi::node_pcdata; }

  // Name of an element (or target of a processing instruction); empty for text,
  // CDATA and comments.
  std::string Name() const { return FNode.name(); }
  // Value of a text, CDATA, comment or processing-instruction node.
  std::string Value() const { return FNode.value(); }
  void SetValue(std::string_view value) const;
  // Text content: the text and CDATA of all descendants in document order.
  std::string Text() const;
  // Replaces all child nodes with one text node (none for an empty text).
  void SetText(std::string_view text) const;

  // The node serialised as XML, without declaration or indentation.
  std::string Xml() const;
  // The whole document the node belongs to, declaration included when it has one.
  std::string DocumentXml() const;

  // The document node, and the document's first element.
  TXMLNode OwnerDocument() const;
  TXMLNode DocumentElement() const;
  TXMLNode Parent() const { return Wrap(FNode.parent()); }
  TXMLNode FirstChild() const { return Wrap(FNode.first_child()); }
  TXMLNode NextSibling() const { return Wrap(FNode.next_sibling()); }
  // All direct children of every kind, in document order.
  std::vector<TXMLNode> ChildNodes() const;
  bool HasChildNodes() const { return !FNode.first_child().empty(); }

  // Changes to the tree. The handle is like a pointer: a const handle still lets its
  // document be changed.

  // New last child element / CDATA section / text node.
  TXMLNode AppendChild(std::string_view name) const;
  TXMLNode AppendCDATA(std::string_view value) const;
  TXMLNode AppendText(std::string_view text) const;
  // Removes a direct child with its subtree. Every handle into the removed subtree
  // is left dangling and must not be used again. False when `child` is not ours.
  bool RemoveChild(const TXMLNode& child) const;
  void RemoveChildNodes() const;

  // Attributes by exact name. SetAttribute creates or replaces the value.
  bool HasAttribute(std::string_view name) const;
  void SetAttribute(std::string_view name, std::string_view value) const;
  bool RemoveAttribute(std::string_view name) const;

  // Direct access for code that needs more of the library.
  pugi::xml_node Pugi() const { return FNode; }
  const std::shared_ptr<pugi::xml_document>& Document() const { return FDocument; }

  friend bool operator==(const TXMLNode& a, const TXMLNode& b) { return a.FNode == b.FNode; }

 private:
  TXMLNode Wrap(pugi::xml_node node) const { return TXMLNode(FDocument, node); }

  std::shared_ptr<pugi::xml_document> FDocument;
  pugi::xml_node FNode;
};

// Outcome of parsing a text: the document element, or why there is none.
struct TXMLParseResult {
  TXMLNode Root;       // the document element; null on failure
  bool NoRoot = false; // well-formed apart from having no element at all
  std::string Reason;  // the parser's reason; empty on success
  int Line = 0;        // where the parser stopped (1-based, in characters)
  int Column = 0;

  explicit operator bool() const { return !Root.IsNull(); }
  EDOMParseError Error() const { return EDOMParseError(Reason, Line, Column); }
};

// Parses `xml` (UTF-8) with the options that every routine here uses: CDATA
// sections, comments, processing instructions and the declaration are kept;
// whitespace-only text between elements is dropped; entities declared in a document
// type are never expanded. Text outside the one document element is an error, as it
// is for any conforming parser. Never raises.
TXMLParseResult LoadXMLDocument(std::string_view xml);
// The node after `node` in document order that still lies below `top`; null at the
// end of the subtree. Walks without recursion, so deep documents are fine.
pugi::xml_node NextInSubtree(pugi::xml_node node, pugi::xml_node top);

// Walks the element children of a node: text, CDATA, comments and other nodes are
// skipped. The set of children is taken on the first step; the loop body may remove
// the current element, but not one that is still to come.
//   for (const TXMLNode& item : ChildElements(root)) ...
class TXMLChildNodeEnumerator;
struct TXMLChildNodeEnd {};

class TXMLChildNodeEnumeration {
 public:
  explicit TXMLChildNodeEnumeration(TXMLNode node) : FNode(std::move(node)) {}
  const TXMLNode& Node() const { return FNode; }

  TXMLChildNodeEnumerator GetEnumerator() const;
  // Range-for support: begin() has already made the first step.
  TXMLChildNodeEnumerator begin() const;
  TXMLChildNodeEnd end() const { return {}; }

 private:
  TXMLNode FNode;
};

class TXMLChildNodeEnumerator {
 public:
  explicit TXMLChildNodeEnumerator(TXMLChildNodeEnumeration enumeration)
      : FEnumeration(std::move(enumeration)) {}

  bool MoveNext();
  const TXMLNode& Current() const { return FCurrentNode; }

  const TXMLNode& operator*() const { return FCurrentNode; }
  TXMLChildNodeEnumerator& operator++() {
    MoveNext();
    return *this;
  }
  bool operator!=(TXMLChildNodeEnd) const { return FCanModeNext; }

 private:
  TXMLChildNodeEnumeration FEnumeration;
  bool FCanModeNext = true;
  int32_t FIndex = -1;
  std::vector<TXMLNode> FChildNodes;  // element children, fetched on the first step
  TXMLNode FCurrentNode;
};

// A new document with the declaration <?xml version="1.0"?> and one root element
// `rootName`; returns the root, which keeps its document alive.
TXMLNode NewXMLRoot(std::string_view rootName);
// The first element of the parsed document. Raises EDOMParseError for text that is
// not XML, and "XML format error: root not found!" for a document without element.
TXMLNode ParseXMLRoot(std::string_view xml);

// First direct child element named `name` (ASCII case ignored).
bool FindChild(const TXMLNode& node, std::string_view name, TXMLNode& child);
// The same, raising "XML format error: child node with name "<name>" not found".
TXMLNode GetRequiredChild(const TXMLNode& node, std::string_view name);
TXMLChildNodeEnumeration ChildElements(const TXMLNode& node);

// Attribute named `name` (ASCII case ignored; the first such attribute counts).
// Absent: null / empty string and false.
bool GetAttr(const TXMLNode& node, std::string_view name, TVariant& value);
bool GetAttrStr(const TXMLNode& node, std::string_view name, std::string& value);
// True only for a present attribute with a non-empty value.
bool GetNonEmptyAttr(const TXMLNode& node, std::string_view name, std::string& value);
TVariant GetAttrDef(const TXMLNode& node, std::string_view name, const TVariant& def);
// Raises "XMLPr: XML node "<node>" has no attribute "<name>"" when absent.
TVariant GetRequiredAttr(const TXMLNode& node, std::string_view name);

// Text of the child named `name`: null (or empty) when the text is empty. The
// result tells only whether the child exists.
bool GetChildValue(const TXMLNode& node, std::string_view name, TVariant& value);
bool GetChildValueStr(const TXMLNode& node, std::string_view name, std::string& value);
// Joined CDATA sections of the named child; null when the child is absent, the empty
// string when it holds none. Text nodes do not count.
TVariant GetChildCDATA(const TXMLNode& node, std::string_view name);
// Makes the named child (created when absent) hold `value` as one CDATA section.
void SetChildCDATA(const TXMLNode& node, std::string_view name, const TVariant& value);

}  // namespace olm
