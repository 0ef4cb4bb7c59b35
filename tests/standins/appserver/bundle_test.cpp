// "TASK" bundles answered item by item, and "ignore_exception" requests that let
// an ignorable error pass when the task is sent again.

#include <pugixml.hpp>

#include "tests/standins/appserver/server_fixture.h"

namespace olm::appserver::test {
namespace {

// All CDATA sections of a node joined (a nested "]]>" splits one into two).
std::string JoinedCDATA(const pugi::xml_node& node) {
  std::string text;
  // Element children have an empty value in pugixml, so only text and CDATA pieces contribute.
  // child_value() would not do here, since it returns the first piece alone.
  for (const pugi::xml_node child : node.children()) text += child.value();
  return text;
}

// Gives each test a session and a fault rule that fails only "blob" actions, so "echo" items in
// the same bundle still pass. The rule names two ignore pairs, 5001/A and 5002/B.
class BundleTest : public TServerTest {
 protected:
  void SetUp() override {
    StartServer();
    FSession = LoginNobody();
    Control({{"faults", {{{"kind", "error"}, {"action", "blob"}, {"code", 5001}, {"message", "Остаток отрицательный"},
                          {"ignorable", true},
                          {"ignore_pairs", {{{"code", "5001"}, {"param", "A"}}, {{"code", "5002"}, {"param", "B"}}}}}}}});
  }

  // The item that fails stands between two that pass, so a test can see both what ran before it
  // and whether anything ran after it.
  static std::string Items() {
    return TTask{"TEST", {{"action", "echo"}}, "", false, false}.Xml() +
           TTask{"TEST", {{"action", "blob"}, {"size", "20"}}, "", false, false}.Xml() +
           TTask{"TEST", {{"action", "echo"}}, "", false, false}.Xml();
  }

  // The returned node points into `document`, so the caller owns the document and must keep it
  // alive while using the node.
  pugi::xml_node Bundle(const std::string& inner, pugi::xml_document& document) {
    const std::string answer = Process({"TASK", {}, inner}, FSession);
    EXPECT_TRUE(document.load_string(answer.c_str())) << answer;
    return document.document_element();
  }

  int64_t FSession = 0;
};

TEST_F(BundleTest, ItemsAreAnsweredInOrderUpToTheFailedOne) {
  pugi::xml_document document;
  const pugi::xml_node root = Bundle(Items(), document);
  EXPECT_STREQ(root.name(), "TASK");
  const pugi::xml_node first = root.first_child();
  EXPECT_STREQ(first.attribute("completed").value(), "true");
  EXPECT_TRUE(first.child("ECHO"));
  const pugi::xml_node failed = first.next_sibling();
  EXPECT_STREQ(failed.attribute("completed").value(), "false");
  EXPECT_FALSE(failed.next_sibling()) << "items after the failed one are not run";

  // errStr carries a whole error document as text, so it has to be joined and parsed a second
  // time.
  pugi::xml_document error;
  ASSERT_TRUE(error.load_string(JoinedCDATA(failed.child("errStr")).c_str()));
  EXPECT_STREQ(error.document_element().attribute("code").value(), "5001");
  EXPECT_STREQ(error.document_element().child("MESSAGE").child_value(), "Остаток отрицательный");
  // The pairs are elements named IGNORE_PARAMS inside a parent of the same name; the relative
  // query counts only the inner ones.
  EXPECT_EQ(error.document_element().child("IGNORE_PARAMS").select_nodes("IGNORE_PARAMS").size(), 2u);
}

TEST_F(BundleTest, IgnoreRequestsForAllPairsLetTheItemPass) {
  struct TCase {
    std::string Requests;
    bool Passes;
  };
  // A request without a param covers its code whatever the pair's param is. Every pair must be
  // covered: the third case leaves out 5002, and in the fourth X does not match A, so 5001/A stays
  // open.
  for (const TCase& c : {TCase{R"(<ignore_exception id="5001" param="A"/><ignore_exception id="5002" param="B"/>)", true},
                         TCase{R"(<ignore_exception id="5001"/><ignore_exception id="5002"/>)", true},
                         TCase{R"(<ignore_exception id="5001" param="A"/>)", false},
                         TCase{R"(<ignore_exception id="5001" param="X"/><ignore_exception id="5002"/>)", false}}) {
    SCOPED_TRACE(c.Requests);
    pugi::xml_document document;
    const pugi::xml_node root = Bundle(Items() + c.Requests, document);
    size_t completed = 0;
    for (const pugi::xml_node item : root.children())
      completed += std::string(item.attribute("completed").value()) == "true";
    // When the blob still fails, only the echo before it has completed, hence 1; when it passes,
    // the third item runs too, hence 3.
    EXPECT_EQ(completed, c.Passes ? 3u : 1u);
  }
}

TEST_F(BundleTest, SingleTaskGetsTheErrorResultUntilIgnored) {
  TTask blob{"TEST", {{"action", "blob"}, {"size", "20"}}};
  EXPECT_EQ(Process(blob, FSession).rfind("error:<ERROR code=\"5001\">", 0), 0u);
  // The same task is sent again in the same session, now with the ignore requests as its inner
  // XML; the answer is then the 20 bytes asked for by "size".
  blob.Inner = R"(<ignore_exception id="5001"/><ignore_exception id="5002"/>)";
  EXPECT_EQ(Process(blob, FSession).size(), 20u);
}

TEST_F(BundleTest, UnknownItemFailsWithItsOwnError) {
  pugi::xml_document document;
  // The action is "x", which the fixture's blob rule does not match, so code 104 is the server's
  // own answer and not the fault's 5001.
  const pugi::xml_node root = Bundle(TTask{"NOSUCH", {{"action", "x"}}, "", false, false}.Xml(), document);
  pugi::xml_document error;
  ASSERT_TRUE(error.load_string(JoinedCDATA(root.first_child().child("errStr")).c_str()));
  EXPECT_STREQ(error.document_element().attribute("code").value(), "104");
}

}  // namespace
}  // namespace olm::appserver::test
