/*
 * Exercises loading XML into TDOMElement, moving between elements and collecting CDATA. Each test
 * parses a literal document with LoadDOMElement and walks it from the returned root. A lookup that
 * finds nothing gives a null element, and the navigation functions accept a null element in turn,
 * which lets loops and chained calls run without checks in between. Name matching is exact here,
 * including letter case.
 */
#include "common/xml_dom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"

namespace olm {
namespace {

// Reads through the underlying pugixml node, where a missing attribute gives "" and not an error.
std::string AttrOf(const TDOMElement& e, const char* name) {
  return e.Pugi().attribute(name).value();
}

TEST(LoadDOMElementTest, ReturnsDocumentElement) {
  const TDOMElement root = LoadDOMElement("<?xml version=\"1.0\"?><!--c--><RESOURCELIST/>", true);
  EXPECT_EQ(root.Name(), "RESOURCELIST");
  EXPECT_EQ(root.OwnerDocument().DocumentElement(), root);
}

TEST(LoadDOMElementTest, FailureRaisesOnlyWhenAsked) {
  // Broken markup, empty input, bare text and a document holding just a comment count alike as
  // failures, since none yields a document element.
  for (const char* text : {"<a><b></a>", "", "no xml", "<!-- only -->"}) {
    EXPECT_TRUE(LoadDOMElement(text, false).IsNull()) << text;
    try {
      LoadDOMElement(text, true);
      ADD_FAILURE() << "no error for " << text;
    } catch (const Exception& e) {
      const std::string prefix = "Error loading XML:\r\n";
      // The reason comes from the parser, so the fixed prefix is compared exactly and the rest is
      // merely required to be there.
      EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix) << e.Message();
      EXPECT_GT(e.Message().size(), prefix.size()) << "the parser's reason is missing";
    }
  }
}

// The decoys matter: a lower-case element precedes the exact match, a mixed-case one sits among
// the siblings, and a RESOURCE nested in the second item must not be visited.
const char* const kList =
    "<RESOURCELIST>"
    "<resource/>"
    "<RESOURCE>"
    "  <RESOURCE n=\"1\"/> text <!--c--><ITEM/><RESOURCE n=\"2\"><RESOURCE n=\"inner\"/></RESOURCE>"
    "  <Resource n=\"x\"/><RESOURCE n=\"3\"/>"
    "</RESOURCE>"
    "</RESOURCELIST>";

TEST(DOMNavigationTest, ComparesNamesExactly) {
  const TDOMElement root = LoadDOMElement(kList, true);
  const TDOMElement container = FindChildElement(root, "RESOURCE");
  ASSERT_FALSE(container.IsNull());
  EXPECT_EQ(FirstChildElement(root).Name(), "resource");  // the exact match came second
  EXPECT_TRUE(FindChildElement(root, "Resourcelist").IsNull());

  std::vector<std::string> seen;
  // Stepping must skip text, the comment, ITEM and Resource, and end with a null element after
  // "3", which stops the loop.
  for (TDOMElement e = FindChildElement(container, "RESOURCE"); !e.IsNull();
       e = NextSameNameElement(e)) {
    seen.push_back(AttrOf(e, "n"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(DOMNavigationTest, NoneGivesNone) {
  const TDOMElement none;
  EXPECT_TRUE(FindChildElement(none, "a").IsNull());
  EXPECT_TRUE(FirstChildElement(none).IsNull());
  EXPECT_TRUE(NextSameNameElement(none).IsNull());
  // A null result also covers an element that has children, none of which are elements.
  EXPECT_TRUE(FirstChildElement(LoadDOMElement("<a>text<!--c--></a>", true)).IsNull());
  EXPECT_EQ(GetCDATA(none), "");
  EXPECT_EQ(GetDescendantCDATA(none, "a"), "");
}

// The section directly under data lies outside each doc, so a search starting at a doc must not
// return "top".
const char* const kSignData =
    "<data>"
    "<stringForSign><![CDATA[top]]></stringForSign>"
    "<doc id=\"1\"><meta><stringForSign>plain<![CDATA[QU]]>x<![CDATA[Jj]]></stringForSign></meta>"
    "<stringForSign><![CDATA[second]]></stringForSign></doc>"
    "<doc id=\"2\"><stringForSign>only text</stringForSign><doc id=\"3\"/></doc>"
    "<doc id=\"4\"/>"
    "</data>";

TEST(DOMCDATATest, JoinsDirectSectionsOnly) {
  const TDOMElement root = LoadDOMElement(
      "<r><![CDATA[a]]>text<![CDATA[]]><x><![CDATA[deep]]></x><![CDATA[b]]></r>", true);
  // The text, the empty section and the section inside x add nothing, which leaves "a" and "b".
  EXPECT_EQ(GetCDATA(root), "ab");
}

TEST(DOMCDATATest, DescendantTakesFirstMatchAtAnyDepth) {
  const std::vector<TDOMElement> docs =
      GetElementsByTagName(LoadDOMElement(kSignData, true), "doc");
  std::vector<std::string> ids;
  for (const TDOMElement& d : docs) ids.push_back(AttrOf(d, "id"));
  // Document order puts the nested "3" after its parent "2" and before "4".
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));

  // The match inside meta comes first in document order, so it wins over the direct child holding
  // "second". Its sections "QU" and "Jj" are joined and the plain text between them is dropped.
  EXPECT_EQ(GetDescendantCDATA(docs[0], "stringForSign"), "QUJj");
  EXPECT_EQ(GetDescendantCDATA(docs[1], "stringForSign"), "");  // plain text does not count
  EXPECT_EQ(GetDescendantCDATA(docs[3], "stringForSign"), "");
  EXPECT_EQ(GetDescendantCDATA(docs[0], "STRINGFORSIGN"), "");
  // The element itself is not its own descendant.
  EXPECT_TRUE(GetElementsByTagName(docs[2], "doc").empty());
}

}  // namespace
}  // namespace olm
