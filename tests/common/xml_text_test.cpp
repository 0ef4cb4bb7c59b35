/*
 * Exercises functions that work on XML as plain text, without building a tree: cutting out the
 * value between two markers, reading an element made of CDATA sections, and turning line-break
 * references into characters. Most cases are table rows fed to a parameterised test. Three
 * outcomes are kept apart: not found, which is a false result with an emptied output, a format
 * error for broken markup, and EConvertError for text that cannot be converted.
 */
#include "common/xml_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/exception.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

// --- Markers ---

struct TExtractCase {
  const char* Name;
  std::string text;
  bool found;
  std::string value;
};

class TryExtractValTest : public ::testing::TestWithParam<TExtractCase> {};

TEST_P(TryExtractValTest, FindsTextBetweenMarkers) {
  const TExtractCase& c = GetParam();
  std::string value = "stale";
  // The marker is matched as raw text, not as an attribute name, so id=" is also found inside
  // job_id=" and yields 17.
  EXPECT_EQ(TryExtractVal(c.text, "id=\"", "\"", value), c.found);
  // A failed search must clear the old value, while an empty value that was found differs from it
  // just by the true result.
  EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TryExtractValTest,
    ::testing::Values(
        TExtractCase{"Found", R"(<a job_id="17" x="2"/>)", true, "17"},
        TExtractCase{"FirstOfSeveral", R"(id="1" id="2")", true, "1"},
        TExtractCase{"Empty", R"(id="")", true, ""},
        // The end marker counts only after the start marker.
        TExtractCase{"EndOnlyBeforeStart", R"(" id=5)", false, ""},
        TExtractCase{"NoStart", R"(<a x="1"/>)", false, ""},
        TExtractCase{"NoEnd", R"(<a id="1)", false, ""}),
    test::TRowName());

TEST(ExtractValTest, RaisesFormatErrorWhenMarkerMissing) {
  EXPECT_EQ(ExtractVal("<a n=\"x\"/>", "n=\"", "\""), "x");
  try {
    ExtractVal("<a/>", "n=\"", "\"");
    // FAIL returns from the test function and does not throw, so the handler below cannot catch
    // it.
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "XMLPr.ExtractVal:\rXML format error!");
  }
}

TEST(ExtractIntValTest, ConvertsOrRaisesConversionError) {
  EXPECT_EQ(ExtractIntVal(R"(<r job_id="-42"/>)", "job_id=\"", "\""), -42);
  try {
    ExtractIntVal(R"(<r job_id="12a"/>)", "job_id=\"", "\"");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
  // Here the marker itself is missing, so the failure comes before there is a number to convert.
  EXPECT_THROW(ExtractIntVal(R"(<r job="1"/>)", "job_id=\"", "\""), Exception);
}

// --- CDATA elements ---

struct TCDATACase {
  const char* Name;
  std::string text;
  bool found;
  std::string content;
};

class ExtractCDATAElementTest : public ::testing::TestWithParam<TCDATACase> {};

TEST_P(ExtractCDATAElementTest, ReadsContent) {
  const TCDATACase& c = GetParam();
  std::string content = "stale";
  // The name R is exact: lower-case r does not match, nor does a longer name that contains R.
  EXPECT_EQ(ExtractCDATAElement(c.text, "R", content), c.found);
  EXPECT_EQ(content, c.content);
}

// A section must follow the start tag directly, so even one blank gives not found. An R holding
// plain text is passed over and the search goes on to a later R. After the first section, text up
// to the end tag belongs to the content, with its references decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractCDATAElementTest,
    ::testing::Values(
        TCDATACase{"OneSection", "<x><R><![CDATA[a<b>&amp;]]></R></x>", true, "a<b>&amp;"},
        // A "]]>" inside the content is written as two sections; they join again.
        TCDATACase{"SplitEndMarker", "<R><![CDATA[x]]]]><![CDATA[>y]]></R>", true, "x]]>y"},
        TCDATACase{"EmptySection", "<R><![CDATA[]]></R>", true, ""},
        TCDATACase{"TextBetweenSectionsDecoded",
                   "<R><![CDATA[a]]> &amp;&lt;&gt;&quot;&apos;&#65;&#x42;<![CDATA[c]]></R>", true,
                   "a &<>\"'ABc"},
        TCDATACase{"CharacterReferencesToUtf8", "<R><![CDATA[]]>&#1078;&#128512;</R>", true,
                   "\xD0\xB6\xF0\x9F\x98\x80"},
        TCDATACase{"LaterElementWithCDATA", "<R>plain</R><R><![CDATA[second]]></R>", true,
                   "second"},
        TCDATACase{"StartTagWithoutCDATA", "<R>text</R>", false, ""},
        TCDATACase{"StartTagThenBlank", "<R> <![CDATA[x]]></R>", false, ""},
        TCDATACase{"NameIsCaseSensitive", "<r><![CDATA[x]]></r>", false, ""},
        TCDATACase{"NoElement", "<HEADER><![CDATA[x]]></HEADER>", false, ""}),
    test::TRowName());

struct TCDATAErrorCase {
  const char* Name;
  std::string text;
};

class ExtractCDATAElementErrorTest : public ::testing::TestWithParam<TCDATAErrorCase> {};

TEST_P(ExtractCDATAElementErrorTest, RaisesInvalidFormat) {
  std::string content;
  try {
    ExtractCDATAElement(GetParam().text, "R", content);
    FAIL() << "no error";
  } catch (const EConvertError&) {
    FAIL() << "conversion error instead of a format error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid XML format");
  }
}

// Each row opens with R and a section, so the element counts as found and what follows must be
// well formed. Returning false here would hide damaged input as a missing element.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractCDATAElementErrorTest,
    ::testing::Values(TCDATAErrorCase{"MissingEndTag", "<R><![CDATA[x]]]]><![CDATA[>y]]>"},
                      TCDATAErrorCase{"OtherEndTag", "<R><![CDATA[x]]></S>"},
                      TCDATAErrorCase{"ElementInside", "<R><![CDATA[x]]><b/></R>"},
                      TCDATAErrorCase{"UnterminatedSection", "<R><![CDATA[x</R>"},
                      TCDATAErrorCase{"UnterminatedReference", "<R><![CDATA[x]]>&amp</R"}),
    test::TRowName());

TEST(ExtractCDATAElementTest, UnknownReferenceIsConversionError) {
  // In order: a name XML does not predefine, a letter among decimal digits, a surrogate code, the
  // first number past the Unicode range (1114112 is hexadecimal 110000), and an empty reference.
  for (const char* text : {"<R><![CDATA[]]>&nbsp;</R>", "<R><![CDATA[]]>&#12a;</R>",
                           "<R><![CDATA[]]>&#55357;</R>", "<R><![CDATA[]]>&#1114112;</R>",
                           "<R><![CDATA[]]>&;</R>"}) {
    std::string content;
    EXPECT_THROW(ExtractCDATAElement(text, "R", content), EConvertError) << text;
  }
}

// --- Line-break references ---

struct TLineBreakCase {
  const char* Name;
  std::string text;
  std::string crlf;  // result with the CRLF flag
  std::string lf;    // result without it
};

class DecodeLineBreaksTest : public ::testing::TestWithParam<TLineBreakCase> {};

// "&#10;" becomes the line break the flag selects and "&#13;" is dropped, so the pair in
// "a&#13;&#10;b" gives one break, not two. Other references stay as they are, and so does one
// without its closing semicolon: "b&#10" at the end is copied unchanged.
TEST_P(DecodeLineBreaksTest, Decodes) {
  const TLineBreakCase& c = GetParam();
  EXPECT_EQ(DecodeLineBreaks(c.text, true), c.crlf);
  EXPECT_EQ(DecodeLineBreaks(c.text, false), c.lf);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLineBreaksTest,
    ::testing::Values(
        TLineBreakCase{"CRLFPair", "a&#13;&#10;b", "a\r\nb", "a\nb"},
        TLineBreakCase{"Repeated", "&#10;&#10;x&#13;", "\r\n\r\nx", "\n\nx"},
        TLineBreakCase{"TabKept", "a&#9;b&#10;", "a&#9;b\r\n", "a&#9;b\n"},
        TLineBreakCase{"CutShortAtEnd", "a&#10;b&#10", "a\r\nb&#10", "a\nb&#10"},
        TLineBreakCase{"CutShortAlone", "a&#13", "a&#13", "a&#13"},
        TLineBreakCase{"NoReferences", "plain \xD0\xB6 &amp;", "plain \xD0\xB6 &amp;",
                       "plain \xD0\xB6 &amp;"},
        TLineBreakCase{"Utf8Around", "\xD0\xB6&#10;\xD0\xB6", "\xD0\xB6\r\n\xD0\xB6",
                       "\xD0\xB6\n\xD0\xB6"},
        TLineBreakCase{"Empty", "", "", ""}),
    test::TRowName());

}  // namespace
}  // namespace olm
