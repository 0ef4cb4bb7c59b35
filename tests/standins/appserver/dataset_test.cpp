// "DATASETFETCH"/"fetch" and get_metadata.

#include <regex>

#include "tests/standins/appserver/server_fixture.h"

namespace olm::appserver::test {
namespace {

// The value between `name="` and the next quote.
std::string Marker(const std::string& text, const std::string& name) {
  const std::string start = name + "=\"";
  const size_t at = text.find(start);
  if (at == std::string::npos) return "missing";
  // For rowCount="3" the start is 10 characters long, so the value begins at at + 10 and ends
  // before the closing quote.
  const size_t end = text.find('"', at + start.size());
  return text.substr(at + start.size(), end - at - start.size());
}

// The joined CDATA sections right after <name>.
std::string CDATAOf(const std::string& text, const std::string& name) {
  const std::string start = "<" + name + "><![CDATA[";
  size_t at = text.find(start);
  if (at == std::string::npos) return "missing";
  // Steps back from the end of the match to the opening of the first section, 9 being the length
  // of "<![CDATA[". The loop can then treat the first section like those that follow it.
  at += start.size() - 9;
  std::string content;
  // Only sections that touch each other are joined; the first other text, such as the closing tag,
  // ends the loop. An empty section gives an empty string, unlike "missing" for an absent element.
  while (text.compare(at, 9, "<![CDATA[") == 0) {
    const size_t end = text.find("]]>", at);
    content += text.substr(at + 9, end - at - 9);
    at = end + 3;
  }
  return content;
}

// Lines of ";"-separated cells as the client reads them ("\" escapes the next
// character; carriage returns are skipped).
std::vector<std::vector<std::string>> DecodeLines(const std::string& text) {
  // One row is open from the start, and each newline closes a cell and opens another row.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    // The character after a backslash goes into the cell unexamined, so "a\;b" stays one cell.
    // This test must come before the separator test. A backslash at the very end of the text is
    // kept as an ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      cell += text[++i];
    } else if (text[i] == ';' || text[i] == '\n') {
      rows.back().push_back(cell);
      cell.clear();
      if (text[i] == '\n') rows.emplace_back();
    } else {
      cell += text[i];
    }
  }
  // Drops the row opened after the last newline. Every line must therefore end with a newline, and
  // empty text gives no rows at all.
  rows.pop_back();
  return rows;
}

class DataSetTest : public TServerTest {
 protected:
  void SetUp() override {
    StartServer();
    FSession = LoginNobody();
  }

  // Sends the full set of attributes with defaults that ask for everything, and replaces those
  // named in `attrs`. Names must match exactly, case included; one that is not in the list is
  // silently left out of the request.
  std::string Fetch(TFields attrs) {
    TFields all = {{"action", "fetch"}, {"providerName", "BUDGETS"}, {"paramNames", "emptyArray"},
                   {"paramValues", "emptyArray"}, {"fields", "emptyArray"}, {"indexFieldNames", "emptyArray"},
                   {"indexFieldValues", "emptyArray"}, {"maxRows", "0"}, {"headFields", "emptyArray"},
                   {"dataVersion", "0"}};
    for (const auto& [name, value] : attrs)
      for (auto& [key, old] : all)
        if (key == name) old = value;
    return Process({"DATASETFETCH", all}, FSession);
  }

  int64_t FSession = 0;
};

TEST_F(DataSetTest, FetchAnswersAllRowsWithEscapedCells) {
  const std::string answer = Fetch({});
  EXPECT_EQ(Marker(answer, "recordCount"), "3");
  EXPECT_EQ(Marker(answer, "fieldCount"), "4");
  EXPECT_EQ(Marker(answer, "rowCount"), "3");
  EXPECT_EQ(Marker(answer, "headerCount"), "2");
  EXPECT_EQ(Marker(answer, "deletedCount"), "0");
  EXPECT_EQ(Marker(answer, "dataVersion"), "5");
  EXPECT_EQ(Marker(answer, "finished"), "1");
  const auto rows = DecodeLines(CDATAOf(answer, "RESULT"));
  // Stops the test here on a wrong count, because the lines below index into the rows.
  ASSERT_EQ(rows.size(), 3u);
  // The second cell contains the separator itself, so it comes back whole only if the server
  // escaped it.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "Бюджет района; сельский", "2024", "250000.50"}));
  EXPECT_EQ(rows[2][1], "Резервный фонд\\старый");
  EXPECT_EQ(DecodeLines(CDATAOf(answer, "HEADER")),
            (std::vector<std::vector<std::string>>{{"1760000.50", "Бюджеты"}}));
  EXPECT_EQ(CDATAOf(answer, "DELETED"), "");
}

TEST_F(DataSetTest, FetchSelectsFieldsRowsHeaderAndDeletedRecords) {
  // YEAR=2024 leaves two of the three rows, and the parameter the data set does not know changes
  // nothing. maxRows then cuts the answer to one row, so finished is 0. Field names are accepted
  // in lower case, and cells come in the order asked for: NAME, then id. Asking from dataVersion
  // 4, one below the current 5, brings the deleted key 7.
  const std::string answer = Fetch({{"fields", "NAME;id"}, {"paramNames", "YEAR;UNKNOWN"},
                                    {"paramValues", "2024;x"}, {"maxRows", "1"}, {"headFields", "TITLE"},
                                    {"dataVersion", "4"}});
  EXPECT_EQ(Marker(answer, "recordCount"), "2");
  EXPECT_EQ(Marker(answer, "rowCount"), "1");
  EXPECT_EQ(Marker(answer, "finished"), "0");
  EXPECT_EQ(DecodeLines(CDATAOf(answer, "RESULT")), (std::vector<std::vector<std::string>>{{"Бюджет города", "1"}}));
  EXPECT_EQ(DecodeLines(CDATAOf(answer, "HEADER")), (std::vector<std::vector<std::string>>{{"Бюджеты"}}));
  EXPECT_EQ(DecodeLines(CDATAOf(answer, "DELETED")), (std::vector<std::vector<std::string>>{{"7"}}));

  const std::string byIndex = Fetch({{"indexFieldNames", "ID"}, {"indexFieldValues", "3"}});
  EXPECT_EQ(Marker(byIndex, "rowCount"), "1");
  // substr(6) skips the "error:" prefix so that the rest can be read as XML.
  EXPECT_EQ(RootAttr(Fetch({{"fields", "NOPE"}}).substr(6), "code"), "100");
  EXPECT_EQ(RootAttr(Fetch({{"providerName", "NOPE"}}).substr(6), "code"), "109");
}

TEST_F(DataSetTest, MetadataListsFieldsHeaderAndParams) {
  // The provider is named in lower case here and in upper case by Fetch; both must find the same
  // data set.
  const std::string answer = Call("get_metadata", FSession, {{"provider_name", "budgets"}});
  const std::regex field(R"(<fields><field type="2" name="ID" len="0" scale="0"/>)");
  EXPECT_TRUE(std::regex_search(answer, field)) << answer;
  EXPECT_NE(answer.find(R"(<header><field type="3" name="TOTAL" len="0" scale="2"/>)"), std::string::npos);
  EXPECT_NE(answer.find(R"(<params><field type="2" name="YEAR")"), std::string::npos);
  EXPECT_EQ(RootAttr(Call("get_metadata", FSession, {{"provider_name", "NOPE"}}).substr(6), "code"), "109");
}

// Parses the configuration directly, so it needs no fixture and no running server.
TEST(DataSetConfigTest, ConfiguredDataSetReplacesTheBuiltInOne) {
  const TServerConfig config = ParseServerConfig(nlohmann::json::parse(R"({"datasets": {"ORGS": {
      "fields": [{"name": "INN", "type": 0, "len": 12}], "rows": [["7701"], [7702]], "version": 2}}})"));
  ASSERT_EQ(config.DataSets.size(), 1u);
  const TDataSet& set = config.DataSets.at("ORGS");
  // The second row gives its cell as the JSON number 7702, which is stored as text like the
  // others.
  EXPECT_EQ(set.Rows[1][0], "7702");
  EXPECT_EQ(set.Version, 2);
  // The row has two cells for a single field.
  EXPECT_THROW(ParseServerConfig(nlohmann::json::parse(R"({"datasets": {"X": {"fields": [{"name": "A"}], "rows": [["1", "2"]]}}})")),
               EConvertError);
}

}  // namespace
}  // namespace olm::appserver::test
