/*
 * Exercises the TXMLNode handle and the functions that find, read and write child nodes,
 * attributes and CDATA. Trees come from NewXMLRoot or ParseXMLRoot, are edited through handles,
 * and are often compared by their exact Xml() text, so the serialised form is itself under test.
 * Lookups ignore ASCII case, and a failed one must reset its output argument; several tests
 * therefore fill that argument with an old value first. MessageOf turns a raised error into text,
 * so that whole messages can be compared.
 */
#include "common/xml_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

// Returns the message of the error the action raises. An action that raises nothing gives "<no
// error>", which makes the comparison in the caller fail with a readable text.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

// Keeps one entry per node, so unnamed nodes such as text show up as "" and still count.
std::vector<std::string> Names(const std::vector<TXMLNode>& nodes) {
  std::vector<std::string> names;
  for (const TXMLNode& n : nodes) names.push_back(n.Name());
  return names;
}

// --- Documents: building, parsing, serialising ---

TXMLNode MakeTask() {
  // Only the root handle is returned, so the handle alone must keep the document's memory alive
  // for the caller.
  TXMLNode root = NewXMLRoot("TASK");
  root.SetAttribute("action", "get_file");
  return root;  // the document goes out of scope here except through `root`
}

TEST(XMLDocumentTest, NewRootKeepsDocumentAliveAndSerialises) {
  const TXMLNode root = MakeTask();
  // The handle is const yet the tree changes: constness covers the handle, not the node it refers
  // to.
  root.AppendChild("item").SetAttribute("id", "1");
  EXPECT_EQ(root.Xml(), R"(<TASK action="get_file"><item id="1"/></TASK>)");
  // The whole document gains an XML declaration, while Xml() on the node gives the element alone.
  EXPECT_EQ(root.DocumentXml(),
            R"(<?xml version="1.0"?><TASK action="get_file"><item id="1"/></TASK>)");
  EXPECT_EQ(root.OwnerDocument().DocumentElement(), root);
}

TEST(XMLDocumentTest, CDATAStaysCDATAThroughSerialisation) {
  const TXMLNode root = NewXMLRoot("ERROR");
  // An end marker inside the value must not end the section early.
  SetChildCDATA(root, "MESSAGE", TVariant("a <b> & ]]> c"));
  const std::string xml = root.Xml();
  // The value is cut after "]]" so that the end marker never appears whole inside one section; the
  // ">" goes into a later one.
  EXPECT_NE(xml.find("<![CDATA[a <b> & ]]"), std::string::npos) << xml;
  // Reading joins the pieces again, and finds MESSAGE although the name is asked for in lower
  // case.
  EXPECT_EQ(GetChildCDATA(ParseXMLRoot(xml), "message").ToString(), "a <b> & ]]> c");
}

TEST(XMLDocumentTest, TextIsEscapedAndRoundTrips) {
  const TXMLNode root = NewXMLRoot("r");
  // The value holds both kinds of quote, angle brackets, an ampersand and a non-ASCII character,
  // so it survives only if escaping and parsing agree.
  root.SetAttribute("q", "a\"<&>'\xD0\xB6");
  root.AppendChild("t").SetText("x < y & \xD0\xB6");
  const TXMLNode again = ParseXMLRoot(root.DocumentXml());
  std::string value;
  EXPECT_TRUE(GetAttrStr(again, "q", value));
  EXPECT_EQ(value, "a\"<&>'\xD0\xB6");
  EXPECT_TRUE(GetChildValueStr(again, "t", value));
  EXPECT_EQ(value, "x < y & \xD0\xB6");
}

TEST(XMLDocumentTest, ParseReturnsFirstElementAfterProlog) {
  const TXMLNode root = ParseXMLRoot(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!-- c --><?pi x?><Answer>"
      "\xD0\xB6</Answer>");
  EXPECT_EQ(root.Name(), "Answer");
  // The text is already decoded: the declared encoding does not re-decode it.
  EXPECT_EQ(root.Text(), "\xD0\xB6");
}

struct TRootErrorCase {
  const char* Name;
  std::string text;
};

class ParseXMLRootNoRootTest : public ::testing::TestWithParam<TRootErrorCase> {};

TEST_P(ParseXMLRootNoRootTest, RaisesRootNotFound) {
  const std::string& text = GetParam().text;
  // These texts are under a hundred characters, so the message quotes them whole.
  EXPECT_EQ(MessageOf([&] { ParseXMLRoot(text); }),
            "XML format error: root not found!\r\r" + text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseXMLRootNoRootTest,
                         ::testing::Values(TRootErrorCase{"Empty", ""},
                                           TRootErrorCase{"Blanks", "  \r\n"},
                                           TRootErrorCase{"CommentOnly", "<!-- nothing -->"},
                                           TRootErrorCase{"DeclarationOnly",
                                                          "<?xml version=\"1.0\"?>"}),
                         test::TRowName());

TEST(ParseXMLRootTest, RootNotFoundQuotesFirstHundredCharacters) {
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "\xD0\xB6";  // two bytes, one character
  const std::string text = "<!--" + cyrillic + "-->";
  // The limit counts characters: "<!--" takes 4, which leaves 96 two-byte ones, or 196 bytes in
  // total. A cut by bytes would stop after 48 of them.
  const std::string quoted = "<!--" + cyrillic.substr(0, 96 * 2);
  EXPECT_EQ(MessageOf([&] { ParseXMLRoot(text); }),
            "XML format error: root not found!\r\r" + quoted);
}

TEST(ParseXMLRootTest, MalformedTextRaisesParserError) {
  try {
    ParseXMLRoot("<a>\n  <b></a>");
    FAIL() << "no error";
  } catch (const EDOMParseError& e) {
    EXPECT_EQ(e.ClassName(), "EDOMParseError");
    EXPECT_FALSE(e.Reason().empty());
    // The closing tag that does not match stands after the line break, so the parser's position
    // must be turned into a line number that starts at 1.
    EXPECT_EQ(e.Line(), 2);
    EXPECT_NE(e.Message().find(e.Reason()), std::string::npos);
  }
}

// What a conforming parser refuses around the document element is refused here too.
TEST(ParseXMLRootTest, TopLevelOutsideRootIsParserError) {
  for (const char* text : {"error: not xml", "<a/>tail", "<![CDATA[x]]><a/>", "<a></a><b/>",
                           "<!--c--><?xml version=\"1.0\"?><a/>", "<a/><!DOCTYPE a>"}) {
    EXPECT_THROW(ParseXMLRoot(text), EDOMParseError) << text;
  }
  // A document type before the root and a comment after it are allowed, so the check must not
  // refuse everything outside the root.
  EXPECT_EQ(ParseXMLRoot("<!DOCTYPE a><a/>  <!--after-->").Name(), "a");
}

TEST(ParseXMLRootTest, DeclaredEntitiesAreNotExpanded) {
  const TXMLNode root = ParseXMLRoot(
      "<!DOCTYPE a [<!ENTITY e \"xxxxxxxx\"><!ENTITY f \"&e;&e;&e;&e;\">]><a>&f;</a>");
  // Expansion would give 4 times 8, or 32, characters. The reference stays as literal text
  // instead, so nested declarations cannot make the result grow.
  EXPECT_EQ(root.Text(), "&f;");
}

// --- Children ---

const char* const kChildren =
    "<root>text<!--c--><![CDATA[d]]><Item n=\"1\"/>tail<?pi x?><item n=\"2\"/><other/>"
    "<ITEM n=\"3\"/></root>";

TEST(FindChildTest, IgnoresAsciiCaseAndTakesFirstElement) {
  const TXMLNode root = ParseXMLRoot(kChildren);
  TXMLNode child;
  // Item, item and ITEM all match; attribute n shows that the first in document order is returned.
  ASSERT_TRUE(FindChild(root, "ITEM", child));
  std::string n;
  GetAttrStr(child, "n", n);
  EXPECT_EQ(n, "1");
  EXPECT_FALSE(FindChild(root, "missing", child));
  // The handle still held Item from the previous call, so a miss has to clear it.
  EXPECT_TRUE(child.IsNull());
  EXPECT_FALSE(FindChild(TXMLNode(), "item", child));
  // Non-ASCII letters are compared exactly.
  const TXMLNode cyr = ParseXMLRoot("<r><\xD0\x96/></r>");
  EXPECT_FALSE(FindChild(cyr, "\xD0\xB6", child));
  EXPECT_TRUE(FindChild(cyr, "\xD0\x96", child));
}

TEST(FindChildTest, RequiredChildNamesTheMissingChild) {
  const TXMLNode root = ParseXMLRoot(kChildren);
  EXPECT_EQ(GetRequiredChild(root, "other").Name(), "other");
  // The message quotes the name as the caller asked for it, in the same letter case.
  EXPECT_EQ(MessageOf([&] { GetRequiredChild(root, "RESOURCE"); }),
            "XML format error: child node with name \"RESOURCE\" not found");
}

TEST(ChildElementsTest, VisitsOnlyElementsInOrder) {
  const TXMLNode root = ParseXMLRoot(kChildren);
  std::vector<std::string> seen;
  for (const TXMLNode& child : ChildElements(root)) seen.push_back(child.Name());
  EXPECT_EQ(seen, (std::vector<std::string>{"Item", "item", "other", "ITEM"}));

  // The body adds 1 or 2 whatever it is given, so a count of 0 proves that neither loop ran, for a
  // null node or for one holding just text.
  int count = 0;
  for (const TXMLNode& child : ChildElements(TXMLNode())) count += child.IsNull() ? 1 : 2;
  for (const TXMLNode& child : ChildElements(ParseXMLRoot("<r>only text</r>"))) {
    count += child.IsNull() ? 1 : 2;
  }
  EXPECT_EQ(count, 0);
}

TEST(ChildElementsTest, EnumeratorStepsAndAllowsRemovingCurrent) {
  const TXMLNode root = ParseXMLRoot(kChildren);
  TXMLChildNodeEnumerator e = ChildElements(root).GetEnumerator();
  // The enumerator starts before the first element, so Current is null until MoveNext has
  // succeeded.
  EXPECT_TRUE(e.Current().IsNull());
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(e.Current().Name(), "Item");

  for (const TXMLNode& child : ChildElements(root)) {
    // The loop has to reach the next sibling even though the current node has just left the tree.
    // Removing Item, item and ITEM in one pass would fail if the step depended on the removed
    // node's links.
    if (child.Name() != "other") root.RemoveChild(child);
  }
  // Text, comment, CDATA and processing instruction remain, since the loop visits elements alone.
  EXPECT_EQ(root.Xml(), "<root>text<!--c--><![CDATA[d]]>tail<?pi x?><other/></root>");
}

// --- Attributes ---

struct TAttrCase {
  const char* Name;
  const char* attr;
  // Tells an absent attribute from an empty one, which value alone cannot do: both rows have ""
  // there.
  bool present;
  std::string value;
};

class GetAttrTest : public ::testing::TestWithParam<TAttrCase> {};

TEST_P(GetAttrTest, ReadsAttribute) {
  const TAttrCase& c = GetParam();
  const TXMLNode node = ParseXMLRoot(R"(<ITEM NAME="Reports" REQUIRED="1" PATH=""/>)");

  TVariant v = TVariant("stale");
  EXPECT_EQ(GetAttr(node, c.attr, v), c.present);
  // An attribute that is present but empty gives empty text, not null; null is kept for absence.
  EXPECT_EQ(v.IsNull(), !c.present);
  if (c.present) {
    EXPECT_EQ(v.ToString(), c.value);
  }

  std::string s = "stale";
  EXPECT_EQ(GetAttrStr(node, c.attr, s), c.present);
  // A string has no null, so after a miss it must be "" and the return value is what reports
  // absence.
  EXPECT_EQ(s, c.value);

  // PATH is present but empty, and here that counts as a failure.
  EXPECT_EQ(GetNonEmptyAttr(node, c.attr, s), c.present && !c.value.empty());
  // The default replaces an absent attribute only, so the empty PATH gives "" and not 7.
  EXPECT_EQ(GetAttrDef(node, c.attr, TVariant(7)), c.present ? TVariant(c.value) : TVariant(7));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetAttrTest,
                         ::testing::Values(TAttrCase{"Present", "NAME", true, "Reports"},
                                           TAttrCase{"OtherCase", "required", true, "1"},
                                           TAttrCase{"PresentEmpty", "Path", true, ""},
                                           TAttrCase{"Absent", "CODE", false, ""}),
                         test::TRowName());

TEST(GetRequiredAttrTest, NamesNodeAndAttribute) {
  const TXMLNode node = ParseXMLRoot(R"(<RESOURCE REQUIRED="1"/>)");
  EXPECT_EQ(GetRequiredAttr(node, "required").ToString(), "1");
  // The message has the node's own name and the attribute name as the caller wrote it.
  EXPECT_EQ(MessageOf([&] { GetRequiredAttr(node, "NAME"); }),
            "XMLPr: XML node \"RESOURCE\" has no attribute \"NAME\"");
}

// --- Child values and CDATA ---

const char* const kValues =
    "<r><text>hello</text><empty/><blank>   </blank><cdata><![CDATA[c1]]>t<![CDATA[]]>"
    "<!--x--><![CDATA[c2]]></cdata><mixed>a<b>b</b>c</mixed></r>";

struct TChildValueCase {
  const char* Name;
  const char* child;
  // Whether the child exists, which is separate from null: an empty child is found, yet its value
  // is null.
  bool found;
  bool null;
  std::string value;
};

class GetChildValueTest : public ::testing::TestWithParam<TChildValueCase> {};

// The value joins text and CDATA in document order, including text of nested elements. The child
// cdata gives "c1", "t", an empty section and "c2", so "c1tc2"; the child mixed gives "a", "b" and
// "c".
TEST_P(GetChildValueTest, ReadsTextOfChild) {
  const TChildValueCase& c = GetParam();
  const TXMLNode root = ParseXMLRoot(kValues);
  TVariant v = TVariant("stale");
  EXPECT_EQ(GetChildValue(root, c.child, v), c.found);
  EXPECT_EQ(v.IsNull(), c.null);
  EXPECT_EQ(v.ToString(), c.value);
  std::string s = "stale";
  EXPECT_EQ(GetChildValueStr(root, c.child, s), c.found);
  EXPECT_EQ(s, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetChildValueTest,
    ::testing::Values(TChildValueCase{"Text", "TEXT", true, false, "hello"},
                      TChildValueCase{"EmptyChild", "empty", true, true, ""},
                      // Blank-only text between tags is not kept by the parser.
                      TChildValueCase{"BlankChild", "blank", true, true, ""},
                      TChildValueCase{"CDATAAndText", "cdata", true, false, "c1tc2"},
                      TChildValueCase{"Mixed", "mixed", true, false, "abc"},
                      TChildValueCase{"Absent", "none", false, true, ""}),
    test::TRowName());

TEST(GetChildCDATATest, JoinsSectionsAndTellsAbsentFromEmpty) {
  const TXMLNode root = ParseXMLRoot(kValues);
  // Unlike GetChildValue, the "t" between the sections is left out.
  EXPECT_EQ(GetChildCDATA(root, "CDATA"), TVariant("c1c2"));
  const TVariant textOnly = GetChildCDATA(root, "text");
  // A child without any section gives empty text, and null is kept for a child that does not
  // exist. GetChildValue differs here, as it gives null for an empty child.
  EXPECT_FALSE(textOnly.IsNull());
  EXPECT_EQ(textOnly.ToString(), "");
  EXPECT_FALSE(GetChildCDATA(root, "empty").IsNull());
  EXPECT_TRUE(GetChildCDATA(root, "none").IsNull());
}

struct TSetCDATACase {
  const char* Name;
  std::string before;  // the document before
  std::string after;   // its serialisation after setting MESSAGE to "v"
};

class SetChildCDATATest : public ::testing::TestWithParam<TSetCDATACase> {};

TEST_P(SetChildCDATATest, LeavesOneSection) {
  const TXMLNode root = ParseXMLRoot(GetParam().before);
  SetChildCDATA(root, "MESSAGE", TVariant("v"));
  // An existing child is reused with its name as written, so "message" is not renamed to MESSAGE,
  // and just the first match changes. A new child goes after the existing ones.
  EXPECT_EQ(root.Xml(), GetParam().after);
  EXPECT_EQ(GetChildCDATA(root, "MESSAGE"), TVariant("v"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetChildCDATATest,
    ::testing::Values(
        TSetCDATACase{"Absent", "<E><x/></E>", "<E><x/><MESSAGE><![CDATA[v]]></MESSAGE></E>"},
        TSetCDATACase{"OneSectionOtherCase", "<E><message><![CDATA[old]]></message></E>",
                      "<E><message><![CDATA[v]]></message></E>"},
        TSetCDATACase{"EmptyChild", "<E><MESSAGE/></E>", "<E><MESSAGE><![CDATA[v]]></MESSAGE></E>"},
        TSetCDATACase{"SeveralNodes", "<E><MESSAGE><![CDATA[a]]>t<b/></MESSAGE></E>",
                      "<E><MESSAGE><![CDATA[v]]></MESSAGE></E>"},
        // A lone node that is not CDATA is replaced too: the child ends with one section.
        TSetCDATACase{"OneTextNode", "<E><MESSAGE>old</MESSAGE></E>",
                      "<E><MESSAGE><![CDATA[v]]></MESSAGE></E>"},
        TSetCDATACase{"FirstOfTwoMatches",
                      "<E><Message><![CDATA[1]]></Message><MESSAGE><![CDATA[2]]></MESSAGE></E>",
                      "<E><Message><![CDATA[v]]></Message><MESSAGE><![CDATA[2]]></MESSAGE></E>"}),
    test::TRowName());

TEST(SetChildCDATATest, ConvertsValueToString) {
  const TXMLNode root = NewXMLRoot("TASK");
  SetChildCDATA(root, "count", TVariant(int32_t{42}));
  // Null is written as an empty section, so reading it back would give empty text and not null.
  SetChildCDATA(root, "none", TVariant::Null());
  EXPECT_EQ(root.Xml(), "<TASK><count><![CDATA[42]]></count><none><![CDATA[]]></none></TASK>");
}

// --- The handle ---

TEST(XMLNodeTest, NullHandleReadsEmpty) {
  // Reading through a null handle must not raise: names and texts are empty, and the node list has
  // no entries.
  const TXMLNode none;
  EXPECT_TRUE(none.IsNull());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.Name(), "");
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(none.Xml(), "");
  EXPECT_EQ(none.DocumentXml(), "");
  EXPECT_TRUE(none.ChildNodes().empty());
  EXPECT_TRUE(none.OwnerDocument().IsNull());
}

TEST(XMLNodeTest, EditsTree) {
  const TXMLNode root = ParseXMLRoot(R"(<TASK a="1"><x/><y/></TASK>)");
  // It has the same name as a child of root but belongs to another document, so removal has to
  // compare nodes, not names.
  const TXMLNode stranger = ParseXMLRoot("<x/>");
  EXPECT_FALSE(root.RemoveChild(stranger));
  // A node is not its own child, so the call reports false and changes nothing.
  EXPECT_FALSE(root.RemoveChild(root));
  EXPECT_TRUE(root.RemoveChild(root.FirstChild()));
  // Setting "a" replaces the existing value, while "b" is added as a new attribute.
  root.SetAttribute("a", "2");
  root.SetAttribute("b", "3");
  EXPECT_TRUE(root.RemoveAttribute("a"));
  EXPECT_FALSE(root.HasAttribute("a"));
  root.AppendText("t");
  root.AppendCDATA("c");
  // Text and CDATA nodes have no name, hence the two empty strings after "y".
  EXPECT_EQ(Names(root.ChildNodes()), (std::vector<std::string>{"y", "", ""}));
  EXPECT_EQ(root.Xml(), R"(<TASK b="3"><y/>t<![CDATA[c]]></TASK>)");
  root.SetText("");
  // Empty text removes the existing children and leaves no empty text node behind.
  EXPECT_FALSE(root.HasChildNodes());
}

}  // namespace
}  // namespace olm
