#pragma once
// Routines over DOM elements with names compared exactly. An element is the same
// handle as in xml_node.h (it keeps its document alive); a null handle is "none"
// and every routine here accepts it.

#include <string>
#include <string_view>
#include <vector>

#include "common/xml_node.h"

namespace olm {

using TDOMElement = TXMLNode;

// The document element of `xml`. Text that does not parse gives none, or with
// `raiseOnError` the error "Error loading XML:\r\n" followed by the parser's reason.
TDOMElement LoadDOMElement(std::string_view xml, bool raiseOnError);

// First direct child element named exactly `name`.
TDOMElement FindChildElement(const TDOMElement& parent, std::string_view name);
TDOMElement FirstChildElement(const TDOMElement& parent);
// The next following sibling element with the same name as `element`.
TDOMElement NextSameNameElement(const TDOMElement& element);

// The direct CDATA children of `element`, joined in document order; text is ignored.
std::string GetCDATA(const TDOMElement& element);
// GetCDATA of the first descendant (any depth, document order, `element` itself
// excluded) named `tagName`; empty when there is none.
std::string GetDescendantCDATA(const TDOMElement& element, std::string_view tagName);
// All descendant elements named `tagName` in document order, `element` excluded.
std::vector<TDOMElement> GetElementsByTagName(const TDOMElement& element,
                                              std::string_view tagName);

}  // namespace olm
