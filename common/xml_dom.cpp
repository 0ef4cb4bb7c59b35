/*
 * Searches the pugixml tree below a DOM handle and returns matches as handles that share the
 * starting handle's document. A search without a match gives a null handle, which the other
 * routines accept, so calls can be chained without checks in between. GetDescendantCDATA and
 * GetElementsByTagName use the same descendant search.
 */
#include "common/xml_dom.h"

#include <utility>

namespace olm {

namespace {

// An empty node becomes a null handle without a document, so a failed search does not keep the
// document in memory.
TDOMElement Wrap(const TDOMElement& from, pugi::xml_node node) {
  return node ? TDOMElement(from.Document(), node) : TDOMElement();
}

// First descendant element named `tagName` at or after `start` within `top`.
pugi::xml_node FindDescendant(pugi::xml_node start, pugi::xml_node top, std::string_view tagName) {
  for (pugi::xml_node n = start; n; n = NextInSubtree(n, top)) {
    if (n.type() == pugi::node_element && tagName == n.name()) return n;
  }
  return {};
}

}  // namespace

TDOMElement LoadDOMElement(std::string_view xml, bool raiseOnError) {
  TXMLParseResult parsed = LoadXMLDocument(xml);
  // Root is a member, which a return statement would copy without std::move.
  if (parsed || !raiseOnError) return std::move(parsed.Root);
  // The parser always names its reason, also for a document without element.
  throw Exception("Error loading XML:\r\n" + parsed.Error().Message());
}

TDOMElement FindChildElement(const TDOMElement& parent, std::string_view name) {
  for (pugi::xml_node child : parent.Pugi().children()) {
    if (child.type() == pugi::node_element && name == child.name()) return Wrap(parent, child);
  }
  return {};
}

TDOMElement FirstChildElement(const TDOMElement& parent) {
  for (pugi::xml_node child : parent.Pugi().children()) {
    if (child.type() == pugi::node_element) return Wrap(parent, child);
  }
  return {};
}

TDOMElement NextSameNameElement(const TDOMElement& element) {
  // The view points into the tree's own name, which stays valid because the element keeps its
  // document alive.
  const std::string_view name = element.Pugi().name();
  for (pugi::xml_node n = element.Pugi().next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && name == n.name()) return Wrap(element, n);
  }
  return {};
}

std::string GetCDATA(const TDOMElement& element) {
  std::string text;
  // The children of an empty pugixml node are an empty range, so a null handle gives an empty
  // text.
  for (pugi::xml_node child : element.Pugi().children()) {
    if (child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string GetDescendantCDATA(const TDOMElement& element, std::string_view tagName) {
  const pugi::xml_node top = element.Pugi();
  return GetCDATA(Wrap(element, FindDescendant(top.first_child(), top, tagName)));
}

std::vector<TDOMElement> GetElementsByTagName(const TDOMElement& element,
                                              std::string_view tagName) {
  std::vector<TDOMElement> found;
  const pugi::xml_node top = element.Pugi();
  // The search resumes just after each match and goes into it as well, so a matching element
  // nested in another match is also listed.
  for (pugi::xml_node n = FindDescendant(top.first_child(), top, tagName); n;
       n = FindDescendant(NextInSubtree(n, top), top, tagName)) {
    found.push_back(Wrap(element, n));
  }
  return found;
}

}  // namespace olm
