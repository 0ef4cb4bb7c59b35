// The fault switches, one test each, their matching rules, and the control
// endpoint that changes them between calls.

#include <pugixml.hpp>
#include <thread>

#include "tests/support/poll.h"
#include "tests/standins/appserver/gzip_writer.h"
#include "tests/standins/appserver/server_fixture.h"
#include "tests/support/temp_dir.h"

namespace olm::appserver::test {
namespace {

class FaultTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerConfig config;
    config.Update.ReferenceFolder = FReference.Path();  // empty: only the faults' items are listed
    StartServer(config);
    FSession = LoginNobody();
    // Removes the login from the request log, so that Requests()[0] is the first call a test makes
    // itself.
    Control({{"clear_log", true}});
  }

  // Puts a new list in place of the old one; the tests that loop over cases rely on that, as their
  // rules often have no "times" limit. "add_faults" is the way to keep the rules already set.
  void SetFaults(const nlohmann::json& faults) { Control({{"faults", faults}}); }
  std::string Echo() { return Process({"TEST", {{"action", "echo"}}}, FSession); }
  // Sends the same task as Echo but returns the HTTP reply itself, for tests that look at the
  // status, a lost connection or the undecoded body.
  TReply EchoReply() {
    return PostForm({{"method", "job_process"}, {"sessionid", std::to_string(FSession)},
                     {"task", TTask{"TEST", {{"action", "echo"}}}.Xml()}});
  }
  static bool IsEcho(const std::string& answer) { return answer.rfind("<TEST>", 0) == 0; }

  olm::test::TTempDir FReference;
  int64_t FSession = 0;
};

// Strips the 6 characters of "error:" and parses the rest. The node belongs to the caller's
// document, which must outlive it.
pugi::xml_node ErrorRoot(const std::string& answer, pugi::xml_document& document) {
  EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
  EXPECT_TRUE(document.load_string(answer.substr(6).c_str())) << answer;
  return document.document_element();
}

TEST_F(FaultTest, ErrorResultsCarryTheConfiguredDocument) {
  struct TCase {
    nlohmann::json Rule;
    std::string Code;
    bool Ignorable;
    size_t Pairs;
  };
  // The second rule expects an empty code, which is also what pugixml returns for an absent
  // attribute. The last rule does not set "ignorable": giving ignore pairs is enough to make the
  // error ignorable.
  const std::vector<TCase> cases = {
      {{{"kind", "error"}, {"code", 17}, {"message", "m"}, {"altermsg", "a"}, {"params", "p"}}, "17", false, 0},
      {{{"kind", "error"}, {"no_code", true}}, "", false, 0},
      {{{"kind", "error"}, {"code", 3}, {"ignorable", true}}, "3", true, 0},
      {{{"kind", "error"}, {"code", 4}, {"ignore_pairs", {{{"code", "40"}, {"param", "x"}}, {{"code", "41"}, {"param", ""}}}}}, "4", true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rule.dump());
    // The array is built explicitly because nlohmann::json can take a braced list with one json
    // value as a copy of that value instead of an array around it.
    SetFaults(nlohmann::json::array({c.Rule}));
    pugi::xml_document document;
    const pugi::xml_node root = ErrorRoot(Echo(), document);
    EXPECT_STREQ(root.name(), "ERROR");
    EXPECT_EQ(root.attribute("code").value(), c.Code);
    EXPECT_EQ(static_cast<bool>(root.child("IGNORE_PARAMS")), c.Ignorable);
    // Without an IGNORE_PARAMS child the query runs on a null node and finds nothing, which fits
    // the 0 pairs expected there.
    EXPECT_EQ(root.child("IGNORE_PARAMS").select_nodes("IGNORE_PARAMS").size(), c.Pairs);
    if (c.Code == "17") {
      EXPECT_STREQ(root.child("MESSAGE").child_value(), "m");
      EXPECT_STREQ(root.child("ALTERMSG").child_value(), "a");
      EXPECT_STREQ(root.child("PARAMS").child_value(), "p");
      // child_value() reads plain text and CDATA alike, so the node type is checked separately.
      EXPECT_EQ(root.child("MESSAGE").first_child().type(), pugi::node_cdata);
    }
  }
}

TEST_F(FaultTest, OlmTextIsAnsweredAsItStands) {
  SetFaults({{{"kind", "olm"}, {"text", "OLM-1234: Нет прав"}}});
  EXPECT_EQ(Echo(), "OLM-1234: Нет прав");
}

TEST_F(FaultTest, Code8IsAnErrorWithCode8) {
  SetFaults({{{"kind", "code8"}}});
  pugi::xml_document document;
  EXPECT_STREQ(ErrorRoot(Echo(), document).attribute("code").value(), "8");
}

TEST_F(FaultTest, HttpStatusAnswersWithoutServingTheCall) {
  // No status is given, so this also fixes the default of 500.
  SetFaults({{{"kind", "http_status"}, {"times", 1}}});
  const TReply reply = EchoReply();
  EXPECT_EQ(reply.Status, 500);
  EXPECT_TRUE(IsEcho(Echo())) << "the switch fired once";
}

TEST_F(FaultTest, RedirectsComeNInARowToTheSamePlaceThenTheCallIsServed) {
  for (const int status : {301, 302}) {
    SCOPED_TRACE(status);
    SetFaults({{{"kind", "redirect"}, {"status", status}, {"count", 3}, {"times", 1}}});
    const std::string body = FormEncode({{"method", "job_process"}, {"sessionid", std::to_string(FSession)},
                                         {"task", TTask{"TEST", {{"action", "echo"}}}.Xml()}});
    std::string path = "/olm/app";
    int redirects = 0;
    // Follows the redirects by hand, posting the same body each time, so that each one can be
    // counted and its Location checked. Any status other than the configured one ends the loop.
    for (;;) {
      const httplib::Result result = Client().Post(path.c_str(), body, "application/x-www-form-urlencoded");
      ASSERT_TRUE(result);
      if (result->status != status) {
        EXPECT_EQ(result->status, 200);
        EXPECT_TRUE(IsEcho(result->body)) << result->body;
        break;
      }
      ++redirects;
      const std::string location = result->get_header_value("Location");
      const std::string prefix = "http://127.0.0.1:" + std::to_string(Server().Port()) + "/olm/app?";
      ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
      // The prefix ends in "/olm/app?", which is 9 characters. Going back by 9 drops the scheme,
      // host and port but keeps the path and its query for the next post.
      path = location.substr(prefix.size() - 9);
    }
    EXPECT_EQ(redirects, 3);
  }
}

TEST_F(FaultTest, DropClosesTheConnectionWithoutAnAnswer) {
  SetFaults({{{"kind", "drop"}, {"times", 1}}});
  const TReply reply = EchoReply();
  EXPECT_FALSE(reply.Ok);
  EXPECT_TRUE(IsEcho(Echo()));
  // The dropped call is still in the log, together with the name of the fault that hit it.
  EXPECT_EQ(Requests()[0]["faults"][0], "drop");
}

TEST_F(FaultTest, DelayHoldsTheAnswerBackAndStopReleasesIt) {
  SetFaults({{{"kind", "delay"}, {"ms", 1}, {"times", 1}}});
  EXPECT_TRUE(IsEcho(Echo()));
  EXPECT_EQ(Requests()[0]["faults"][0], "delay");

  // Ten minutes is far longer than the test should take, so the caller can return promptly only if
  // Stop releases the held answer.
  SetFaults({{{"kind", "delay"}, {"ms", 600000}}});
  std::thread caller([port = Server().Port()] {
    httplib::Client client("127.0.0.1", port);
    // Keeps the client from giving up on its own read timeout first, which would end the call
    // without Stop having done anything.
    client.set_read_timeout(std::chrono::seconds(600));
    client.Post("/", "method=job_process&sessionid=0", "application/x-www-form-urlencoded");
  });
  // The call is logged before its answer is held back.
  olm::test::PollUntil([&] { return Requests().size() >= 2; });
  // The two entries are the echo above and the held call. This must not be an ASSERT: leaving the
  // test before join() would destroy a joinable thread and terminate the process.
  EXPECT_EQ(Requests().size(), 2u) << "the held call never arrived";
  // Stop has to come before join, which would otherwise wait for the whole delay.
  Server().Stop();
  caller.join();
}

TEST_F(FaultTest, CorruptGzipAnswersAreRejectedByAGzipReader) {
  for (const std::string how : {"crc", "truncate", "header", "deflate"}) {
    SCOPED_TRACE(how);
    SetFaults({{{"kind", "corrupt_gzip"}, {"corruption", how}}});
    const TReply reply = EchoReply();
    // The "gzipv2" marker must be intact, so that the reader fails on the damaged data behind it
    // and not on an unknown format.
    ASSERT_EQ(reply.Body.rfind("gzipv2", 0), 0u);
    EXPECT_THROW(ReadAnswer(reply.Body), std::runtime_error);
  }
}

TEST_F(FaultTest, WrongPartSizeDisagreesWithThePiece) {
  SetFaults({{{"kind", "wrong_part_size"}, {"delta", -1}}});
  // TRUST_CODE is the MD5 of the task name directly followed by the action. The XML is written by
  // hand and sent through Call, so the code is computed here.
  std::string task = "<CLIENTUPDATE action=\"get_file\" file_name=\"evil\" max_size=\"100000\" offset=\"0\" TRUST_CODE=\"" +
                     Md5Lower("CLIENTUPDATEget_file") + "\" zip_result=\"0\"/>";
  // Added and not set, since SetFaults would remove the wrong_part_size rule.
  Control({{"add_faults", {{{"kind", "evil_copy"}, {"file_name", "evil"}, {"content", "12345"}}}}});
  Process({"CLIENTUPDATE", {{"action", "compare_files"}}, "<FILE/><RESOURCE/>"}, FSession);
  // The content "12345" is 5 bytes long, and the delta of -1 makes the announced size 4.
  EXPECT_EQ(RootAttr(Call("job_process", FSession, {{"task", task}}), "part_size"), "4");
}

TEST_F(FaultTest, EvilCopyAddsAnItemOutsideTheClientFolderAndServesIt) {
  // With no file name or content given, the rule's defaults apply: "..\evil.dll" holding the 4
  // bytes "evil", which the CRC and part_size below rely on.
  SetFaults({{{"kind", "evil_copy"}}});
  const std::string answer = Process({"CLIENTUPDATE", {{"action", "compare_files"}}, "<FILE/><RESOURCE/>"}, FSession);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(answer.c_str()));
  // The reference folder is empty, so the fault's item is the only copy item to be found.
  const pugi::xml_node item = document.select_node("//FILE[@action='copy']").node();
  EXPECT_STREQ(item.attribute("NAME").value(), "..\\evil.dll");
  EXPECT_EQ(item.attribute("CRC").value(), std::to_string(Crc32("evil")));
  const std::string piece = Call("job_process", FSession, {{"task",
      "<CLIENTUPDATE action=\"get_file\" file_name=\"..\\evil.dll\" max_size=\"100000\" offset=\"0\" TRUST_CODE=\"" +
      Md5Lower("CLIENTUPDATEget_file") + "\" zip_result=\"0\"/>"}});
  EXPECT_EQ(RootAttr(piece, "part_size"), "4") << piece;
}

TEST_F(FaultTest, NotesAddWarningsAndHints) {
  SetFaults({{{"kind", "notes"}, {"warnings", {"w1", "w2"}}, {"hints", {"h"}}}});
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(Echo().c_str()));
  EXPECT_EQ(document.select_nodes("/TEST/WARNINGS/ITEM").size(), 2u);
  EXPECT_STREQ(document.select_node("/TEST/HINTS/ITEM").node().child_value(), "h");
}

TEST_F(FaultTest, RulesMatchRequestNumberOperationTaskAndAction) {
  struct TCase {
    nlohmann::json Match;
    std::vector<bool> Fails;  // for: echo, echo, blob, status poll
  };
  // With "skip" 1 the first matching echo passes and the second fails. "test" matches the task
  // TEST despite the case, and its two firings are used up by the echoes, so the blob passes. The
  // "method" rule hits only the status poll.
  const std::vector<TCase> cases = {
      {{{"request", 2}}, {false, true, false, false}},
      {{{"action", "echo"}}, {true, true, false, false}},
      {{{"action", "echo"}, {"skip", 1}}, {false, true, false, false}},
      {{{"task", "test"}, {"times", 2}}, {true, true, false, false}},
      {{{"method", "job_get_status"}}, {false, false, false, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Match.dump());
    nlohmann::json rule = c.Match;
    // This kind answers with text starting with "OLM-", which the prefix check below uses to tell
    // a failed call from a served one.
    rule["kind"] = "olm";
    Control({{"faults", nlohmann::json::array({rule})}, {"clear_log", true}});
    // A braced list is evaluated from left to right, so the calls go out in the order of the
    // columns in Fails.
    const std::vector<std::string> answers = {
        Echo(), Echo(), Process({"TEST", {{"action", "blob"}, {"size", "30"}}}, FSession),
        Call("job_get_status", FSession, {{"job_id", "1"}})};
    for (size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i].rfind("OLM-", 0) == 0, c.Fails[i]) << i << ": " << answers[i];
  }
}

TEST_F(FaultTest, ControlEndpointReportsAndRejects) {
  SetFaults({{{"kind", "olm"}, {"name", "first"}, {"times", 1}}});
  Echo();
  Echo();
  const nlohmann::json faults = nlohmann::json::parse(Client().Get("/control/faults")->body);
  EXPECT_EQ(faults[0]["name"], "first");
  // A rule goes on counting the calls it matches after its "times" is used up: both echoes are
  // seen, but only the first fired.
  EXPECT_EQ(faults[0]["seen"], 2);
  EXPECT_EQ(faults[0]["fired"], 1);

  // In turn: text that is not JSON, an unknown kind, a misspelled rule key, an unknown top-level
  // key, and a status the redirect fault does not accept. Each must give a 400 with a JSON error,
  // so a mistyped switch cannot go unnoticed.
  for (const std::string message : {"not json", R"({"faults": [{"kind": "nosuch"}]})",
                                    R"({"faults": [{"kind": "error", "colde": 1}]})", R"({"unknown": 1})",
                                    R"({"faults": [{"kind": "redirect", "status": 303}]})"}) {
    SCOPED_TRACE(message);
    const httplib::Result result = Client().Post("/control", message, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_TRUE(nlohmann::json::parse(result->body).contains("error"));
  }
  Control({{"clear_faults", true}});
  EXPECT_TRUE(IsEcho(Echo()));
}

}  // namespace
}  // namespace olm::appserver::test
