/*
 * Checks how the result text of a server job becomes an error object and what can be done with
 * that object. ParseServerError is fed the "error:", "exception:" and "OLM-" forms and texts that
 * are no errors; the objects it gives are turned into exceptions, written back into a task as
 * ignore requests and sent through the handler registry. GetJobError is run on whole jobs,
 * including TASK bundles, whose items are compared with the result's items one after the other.
 * TFakeJob keeps the task and the result text that these calls read and change. The HandleError
 * tests share the process-wide registry, so they clear it before and after each test.
 */
#include "updater/server/server_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/xml_node.h"
#include "updater/server/server_error_handlers.h"
#include "tests/support/case_names.h"

namespace olm {
namespace {

// A finished job as the error model sees it: a task element and a result text.
class TFakeJob final : public INServerJob {
 public:
  // The task comes in as XML text, so a test can compare it directly with Xml() after the call.
  TFakeJob(std::string_view taskXml, std::string resultData)
      : FTaskDoc(ParseXMLRoot(taskXml)), FResultData(std::move(resultData)) {}

  TNServer* GetServer() override { return nullptr; }
  // Tests read the task back through here, so a change counts only if it has reached FTaskDoc.
  TXMLNode GetTaskDoc() override { return FTaskDoc; }
  void SetTaskDoc(TXMLNode taskDoc) override { FTaskDoc = std::move(taskDoc); }
  bool IsRunning() override { return false; }
  const std::string& GetResultData() override { return FResultData; }
  void SetResultData(std::string resultData) override { FResultData = std::move(resultData); }
  TNServerJobStatusProc GetStatusProc() override { return FStatusProc; }
  void SetStatusProc(TNServerJobStatusProc statusProc) override {
    FStatusProc = std::move(statusProc);
  }
  TNServerErrorList& GetErrorList() override { return FErrorList; }
  void Run(bool, TNServerJobResultProc) override {}
  void Wait() override {}
  void Cancel() override {}
  int32_t GetJobID() override { return -1; }

 private:
  TXMLNode FTaskDoc;
  std::string FResultData;
  TNServerJobStatusProc FStatusProc;
  TNServerErrorList FErrorList;
};

// Returns the concrete type, which converts to INServerJobPtr where a call needs it. The result
// text may be left out by tests that use only the task.
std::shared_ptr<TFakeJob> MakeJob(std::string_view taskXml, std::string resultData = {}) {
  return std::make_shared<TFakeJob>(taskXml, std::move(resultData));
}

// EXPECT_TRUE does not stop the caller: when a text is not recognised, the test is marked failed
// and a null error comes back. A test that must not go on with null has to assert on it.
INServerErrorPtr Parse(std::string_view text) {
  INServerErrorPtr error;
  EXPECT_TRUE(ParseServerError(text, error)) << text;
  return error;
}

// An error document as the CDATA content of an "errStr" element: an end marker
// inside it is split over two sections, as a serialiser writes it.
std::string ErrStr(const std::string& errorXml) {
  std::string escaped;
  // Each "]]>" is cut after its two brackets: "a]]>b" becomes "a]]]]><![CDATA[>b", that is a first
  // section ending in "]]" and a second one starting with ">". Without the cut, the inner marker
  // would end the outer section too early. This matters for nearly any real error document, since
  // its MESSAGE is CDATA itself.
  for (size_t pos = 0;;) {
    const size_t end = errorXml.find("]]>", pos);
    if (end == std::string::npos) {
      escaped += errorXml.substr(pos);
      break;
    }
    escaped += errorXml.substr(pos, end - pos) + "]]]]><![CDATA[>";
    // Goes on behind the three characters of the marker, so the same one is not found again.
    pos = end + 3;
  }
  return "<errStr><![CDATA[" + escaped + "]]></errStr>";
}

// Lists elements only, in document order, for tests that care which items are left and not how
// they are written.
std::vector<std::string> ChildNames(const TXMLNode& node) {
  std::vector<std::string> names;
  for (const TXMLNode& child : ChildElements(node)) names.push_back(child.Name());
  return names;
}

// --- Recognising error result texts ---

struct TParseCase {
  const char* Name;
  std::string Text;
  std::string SourceType;
  // For the two document forms this is the trimmed text behind the prefix; for "OLM-" it is the
  // whole text with its prefix.
  std::string SourceData;
  std::string Message;
  std::string ExInfo;
  std::string Params;
  // -1 stands for a document without a code attribute and for an "OLM-" text without a four-digit
  // number.
  int32_t Code;
  // Kept apart from Pairs: an empty IGNORE_PARAMS element makes the error ignorable although it
  // lists no pair.
  bool Ignorable;
  TIgnoreParams Pairs;
};

class ParseServerErrorTest : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseServerErrorTest, ReadsEveryField) {
  const TParseCase& c = GetParam();
  const INServerErrorPtr error = Parse(c.Text);
  // Fatal, because the lines below dereference the error.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetSourceType(), c.SourceType);
  EXPECT_EQ(error->GetSourceData(), c.SourceData);
  EXPECT_EQ(error->GetMessage(), c.Message);
  EXPECT_EQ(error->GetExInfo(), c.ExInfo);
  EXPECT_EQ(error->GetParams(), c.Params);
  EXPECT_EQ(error->GetCode(), c.Code);
  EXPECT_EQ(error->GetIgnorable(), c.Ignorable);
  EXPECT_EQ(error->HasIgnoreParams(), !c.Pairs.empty());
  // Fatal as well: the loop reads as many pairs as the row expects.
  ASSERT_EQ(error->GetIgnoreParamCount(), static_cast<int32_t>(c.Pairs.size()));
  for (size_t i = 0; i < c.Pairs.size(); ++i) {
    EXPECT_EQ(error->GetIgnoreCode(static_cast<int32_t>(i)), c.Pairs[i].Code) << i;
    EXPECT_EQ(error->GetIgnoreParam(static_cast<int32_t>(i)), c.Pairs[i].Param) << i;
  }
  // Parsing leaves the error unhandled; marking it is left to a handler.
  EXPECT_FALSE(error->GetHandled());
}

const std::string kFullDoc =
    R"(<ERROR code="17"><MESSAGE><![CDATA[Нет прав]]></MESSAGE>)"
    R"(<ALTERMSG><![CDATA[ORA-01031]]></ALTERMSG><PARAMS><![CDATA[user=x]]></PARAMS></ERROR>)";
// The pairs have the same element name as their container. OTHER is passed over in spite of its
// CODE, the lower-case element and attribute count, and the missing PARAM reads as empty: {"A1",
// "x"}, {"B2", ""}.
const std::string kPairsDoc =
    R"(<ERROR code="40"><IGNORE_PARAMS><IGNORE_PARAMS CODE="A1" PARAM="x"/>)"
    R"(<OTHER CODE="no"/><ignore_params code="B2"/></IGNORE_PARAMS></ERROR>)";

// In the "OLM-" rows the message is a fixed heading, a lone carriage return and the full text. The
// code is the four characters behind the dash, read as decimal: "OLM-1234: ..." gives 1234 and
// "OLM-0008 closed" gives 8, where an octal reading would stop at the digit 8.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseServerErrorTest,
    ::testing::Values(
        TParseCase{"ServerDocument", "error:" + kFullDoc, "error:", kFullDoc, "Нет прав",
                   "ORA-01031", "user=x", 17, false, {}},
        // Blanks around the document are trimmed off the source data.
        TParseCase{"BlanksAroundDocument", "error: \r\n" + kFullDoc + "\r\n", "error:", kFullDoc,
                   "Нет прав", "ORA-01031", "user=x", 17, false, {}},
        TParseCase{"ClientException",
                   R"(exception:<ERROR code="-2147467260"><MESSAGE><![CDATA[lost]]></MESSAGE></ERROR>)",
                   "exception:",
                   R"(<ERROR code="-2147467260"><MESSAGE><![CDATA[lost]]></MESSAGE></ERROR>)",
                   "lost", "", "", E_ABORT_CODE, false, {}},
        TParseCase{"NoCodeAnyRootName", "error:<FAULT/>", "error:", "<FAULT/>", "", "", "", -1,
                   false, {}},
        // Child names in any case, the first match counting; plain text is no CDATA.
        TParseCase{"FirstChildAnyCase",
                   "error:<E><message><![CDATA[first]]></message><MESSAGE><![CDATA[second]]>"
                   "</MESSAGE><AlterMsg>plain</AlterMsg></E>",
                   "error:",
                   "<E><message><![CDATA[first]]></message><MESSAGE><![CDATA[second]]>"
                   "</MESSAGE><AlterMsg>plain</AlterMsg></E>",
                   "first", "", "", -1, false, {}},
        TParseCase{"IgnorePairsInOrder", "error:" + kPairsDoc, "error:", kPairsDoc, "", "", "", 40,
                   true, {{"A1", "x"}, {"B2", ""}}},
        TParseCase{"IgnorableWithoutPairs", "error:<E code=\"9\"><IGNORE_PARAMS/></E>", "error:",
                   "<E code=\"9\"><IGNORE_PARAMS/></E>", "", "", "", 9, true, {}},
        TParseCase{"OlmCode", "OLM-1234: Запись заблокирована", "OLM-",
                   "OLM-1234: Запись заблокирована",
                   "Произошла серверная ошибка\rOLM-1234: Запись заблокирована", "", "", 1234, false,
                   {}},
        // The four characters after the dash are "12:m": no number.
        TParseCase{"OlmShortCode", "OLM-12:message", "OLM-", "OLM-12:message",
                   "Произошла серверная ошибка\rOLM-12:message", "", "", -1, false, {}},
        TParseCase{"OlmLeadingZeros", "OLM-0008 closed", "OLM-", "OLM-0008 closed",
                   "Произошла серверная ошибка\rOLM-0008 closed", "", "", 8, false, {}},
        TParseCase{"OlmWithoutCode", "OLM-", "OLM-", "OLM-", "Произошла серверная ошибка\rOLM-",
                   "", "", -1, false, {}}),
    test::TRowName());

TEST(ServerErrorTextTest, OtherTextsAreNoError) {
  // The prefix has to stand at the very start and in its exact case: a leading blank, "Error:" and
  // "errors:" all miss it, and so does an unrelated text with a colon in it.
  for (const std::string text :
       {"", "<RESULT/>", "Error:<ERROR/>", "EXCEPTION:<ERROR/>", "olm-1234 x", " error:<ERROR/>",
        "job started:42", "errors:<ERROR/>"}) {
    INServerErrorPtr error = Parse("error:<E/>");  // must be reset by the call
    EXPECT_FALSE(ParseServerError(text, error)) << text;
    EXPECT_EQ(error, nullptr) << text;
  }
}

TEST(ServerErrorTextTest, BrokenDocumentsRaise) {
  // Once the prefix matches, bad content raises instead of returning false, so a damaged error
  // report cannot pass for an ordinary result.
  INServerErrorPtr error;
  EXPECT_THROW(ParseServerError("error:<ERROR><MESSAGE></ERROR>", error), EDOMParseError);
  EXPECT_THROW(ParseServerError("exception:not xml", error), EDOMParseError);
  EXPECT_THROW(ParseServerError("error:", error), Exception);  // no root at all
  // The code must be a number as a whole. An empty attribute raises too, while a missing one gives
  // -1.
  EXPECT_THROW(ParseServerError(R"(error:<ERROR code="12a"/>)", error), EConvertError);
  EXPECT_THROW(ParseServerError(R"(error:<ERROR code=""/>)", error), EConvertError);
}

TEST(ServerErrorTest, ResponseDataOnlyForServerDocuments) {
  // The blank behind the prefix is not part of the response data.
  EXPECT_EQ(Parse("error: <E/>")->GetResponseData(), "<E/>");
  EXPECT_EQ(Parse("exception:<E/>")->GetResponseData(), "");
  EXPECT_EQ(Parse("OLM-0001 x")->GetResponseData(), "");
}

TEST(ServerErrorTest, IgnorePairIndexOutOfRangeRaises) {
  const INServerErrorPtr error = Parse("error:" + kPairsDoc);
  // The document has two pairs, so 0 and 1 are valid and 2 is the first index past the end.
  EXPECT_THROW(error->GetIgnoreCode(2), Exception);
  EXPECT_THROW(error->GetIgnoreParam(-1), Exception);
}

// --- The exception made from an error ---

TEST(ServerErrorTest, CreateExceptionCarriesEverything) {
  const std::string doc =
      R"(<ERROR code="40"><MESSAGE><![CDATA[msg]]></MESSAGE><ALTERMSG><![CDATA[alt]]></ALTERMSG>)"
      R"(<PARAMS><![CDATA[extra]]></PARAMS><IGNORE_PARAMS><IGNORE_PARAMS CODE="A1" PARAM="x"/>)"
      R"(</IGNORE_PARAMS></ERROR>)";
  const ENError e = Parse("error:" + doc)->CreateException();
  // Message() is the whole source document; the readable text from MESSAGE is in Msg().
  EXPECT_EQ(e.Message(), doc);
  EXPECT_EQ(e.Msg(), "msg");
  EXPECT_EQ(e.Info(), "alt");
  EXPECT_EQ(e.Params(), "extra");
  EXPECT_EQ(e.Code(), 40);
  EXPECT_EQ(e.IgnoreParams(), (TIgnoreParams{{"A1", "x"}}));
}

TEST(ServerErrorTest, OlmExceptionShowsTheServerText) {
  const ENError e = Parse("OLM-1234 busy")->CreateException();
  // Here Message() is the server's own line, and only Msg() has the heading in front.
  EXPECT_EQ(e.Message(), "OLM-1234 busy");
  EXPECT_EQ(e.Msg(), "Произошла серверная ошибка\rOLM-1234 busy");
  EXPECT_EQ(e.Code(), 1234);
  EXPECT_TRUE(e.IgnoreParams().empty());
}

TEST(ServerErrorTest, HandledOnlyGoesFromFalseToTrue) {
  const INServerErrorPtr error = Parse("OLM-0001 x");
  error->SetHandled(false);
  EXPECT_FALSE(error->GetHandled());
  error->SetHandled(true);
  // Once set, the flag stays, so a later handler cannot take back what an earlier one has dealt
  // with.
  error->SetHandled(false);
  EXPECT_TRUE(error->GetHandled());
}

TEST(ServerErrorTest, RaiseOrAbort) {
  const INServerErrorPtr error = Parse(R"(error:<E code="5"><MESSAGE><![CDATA[m]]></MESSAGE></E>)");
  // Caught by hand so that the code and text of the raised exception can be checked.
  try {
    error->RaiseOrAbort();
    FAIL() << "nothing raised";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), 5);
    EXPECT_EQ(e.Msg(), "m");
  }
  error->SetHandled(true);
  // Same object, only the flag differs: a handled error ends in EAbort instead of ENError.
  EXPECT_THROW(error->RaiseOrAbort(), EAbort);
}

TEST(ServerErrorTest, ReraiseOrAbort) {
  const INServerErrorPtr error = Parse("OLM-0001 x");
  std::exception_ptr none;
  // With no exception pending nothing is raised, even though the error is unhandled.
  EXPECT_NO_THROW(error->ReraiseOrAbort(none));

  // Not handled: the very exception goes on.
  std::exception_ptr pending = std::make_exception_ptr(EConvertError("bad number"));
  try {
    error->ReraiseOrAbort(pending);
    FAIL() << "nothing raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "bad number");
  }
  // Rethrowing leaves the caller's pointer set, so the same exception can be used again below.
  EXPECT_NE(pending, nullptr);

  // Handled: the exception is dropped for the silent abort.
  error->SetHandled(true);
  EXPECT_THROW(error->ReraiseOrAbort(pending), EAbort);
  // The abort takes its place, and the pointer is cleared before EAbort leaves the call.
  EXPECT_EQ(pending, nullptr);
}

// --- The ignore request ---

struct TIgnoreCase {
  const char* Name;
  // Written without the "error:" prefix, which the test puts in front.
  std::string ErrorDoc;
  // True leaves the "param" attribute out of each request.
  bool CodeOnly;
  std::string TaskAfter;
};

class AssignIgnoreParamsTest : public ::testing::TestWithParam<TIgnoreCase> {};

TEST_P(AssignIgnoreParamsTest, AppendsRequestsToTheTask) {
  const auto job = MakeJob(R"(<CLIENTUPDATE action="get_file"><arg/></CLIENTUPDATE>)");
  Parse("error:" + GetParam().ErrorDoc)->AssignIgnoreParams(job, GetParam().CodeOnly);
  // Comparing the whole task also proves that the existing argument and the action are untouched
  // and that the requests come after them, in the order of the pairs.
  EXPECT_EQ(job->GetTaskDoc().Xml(), GetParam().TaskAfter);
}

const std::string kThreePairs =
    R"(<E code="40"><IGNORE_PARAMS><IGNORE_PARAMS CODE="A1" PARAM="x"/>)"
    R"(<IGNORE_PARAMS PARAM="lost"/><IGNORE_PARAMS CODE="B2"/></IGNORE_PARAMS></E>)";

// If no pair supplies a code, a single request with the error's own code is written instead, 9 and
// -3 in the last two rows. It has no "param", although CodeOnly is false there.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AssignIgnoreParamsTest,
    ::testing::Values(
        // A pair without a code is left out; "param" is written even when empty.
        TIgnoreCase{"IdAndParam", kThreePairs, false,
                    R"(<CLIENTUPDATE action="get_file"><arg/><ignore_exception id="A1" param="x"/>)"
                    R"(<ignore_exception id="B2" param=""/></CLIENTUPDATE>)"},
        TIgnoreCase{"CodeOnly", kThreePairs, true,
                    R"(<CLIENTUPDATE action="get_file"><arg/><ignore_exception id="A1"/>)"
                    R"(<ignore_exception id="B2"/></CLIENTUPDATE>)"},
        TIgnoreCase{"NoPairsGivesOwnCode", R"(<E code="9"><IGNORE_PARAMS/></E>)", false,
                    R"(<CLIENTUPDATE action="get_file"><arg/><ignore_exception id="9"/>)"
                    R"(</CLIENTUPDATE>)"},
        TIgnoreCase{"NoPairWithCode",
                    R"(<E code="-3"><IGNORE_PARAMS><IGNORE_PARAMS PARAM="p"/></IGNORE_PARAMS></E>)",
                    false,
                    R"(<CLIENTUPDATE action="get_file"><arg/><ignore_exception id="-3"/>)"
                    R"(</CLIENTUPDATE>)"}),
    test::TRowName());

// --- Errors of finished jobs ---

class GetJobErrorFormsTest : public ::testing::TestWithParam<std::string> {};

// The task is a bundle here, yet it keeps its item: a result that is itself an error text is taken
// as such and not walked item by item.
TEST_P(GetJobErrorFormsTest, RecognisesTheResultTextAndClearsIt) {
  const auto job = MakeJob("<TASK><A/></TASK>", GetParam());
  INServerErrorPtr error;
  ASSERT_TRUE(GetJobError(job, error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetCode(), 3);
  EXPECT_EQ(job->GetResultData(), "");
  EXPECT_EQ(job->GetTaskDoc().Xml(), "<TASK><A/></TASK>");
}

// All three texts carry the code 3, so one expectation serves for them; "OLM-0003" shows that the
// leading zeros do not matter.
INSTANTIATE_TEST_SUITE_P(Forms, GetJobErrorFormsTest,
                         ::testing::Values(R"(error:<ERROR code="3"/>)",
                                           R"(exception:<ERROR code="3"/>)", "OLM-0003 x"));

TEST(GetJobErrorTest, PlainResultIsNoError) {
  const auto job = MakeJob(R"(<CLIENTUPDATE action="get_file"/>)", "<RESULT ok=\"1\"/>");
  // Starts with an old error to show that a job without one resets the output.
  INServerErrorPtr error = Parse("OLM-0001 x");
  EXPECT_FALSE(GetJobError(job, error));
  EXPECT_EQ(error, nullptr);
  // Only a recognised error text is cleared; an ordinary result stays for the caller to read.
  EXPECT_EQ(job->GetResultData(), "<RESULT ok=\"1\"/>");
}

TEST(GetJobErrorTest, OnlyAnUpperCaseTaskIsABundle) {
  // The result is not even parsed: "task" is an ordinary task element.
  const auto job = MakeJob("<task><A/></task>", "done");
  INServerErrorPtr error;
  // "done" is not XML, so an attempt to read it as a bundle result would raise here.
  EXPECT_FALSE(GetJobError(job, error));
  EXPECT_EQ(job->GetResultData(), "done");
}

TEST(GetJobErrorTest, ThirdItemFailed) {
  // Items are paired by position: a and b are completed and remove A and B, then c is not and its
  // errStr holds the error. The walk ends there, so D stays in the task although its result says
  // completed.
  const std::string result =
      R"(<?xml version="1.0"?><RESULT><a completed="true"/><b completed="true"/>)"
      R"(<c completed="false">)" +
      ErrStr(R"(<ERROR code="77"><MESSAGE><![CDATA[Третий не выполнен]]></MESSAGE></ERROR>)") +
      R"(</c><d completed="true"/></RESULT>)";
  const auto job = MakeJob("<TASK><A/><B/><C/><D/></TASK>", result);
  INServerErrorPtr error;
  ASSERT_TRUE(GetJobError(job, error));
  EXPECT_EQ(error->GetSourceType(), "error:");
  EXPECT_EQ(error->GetCode(), 77);
  EXPECT_EQ(error->GetMessage(), "Третий не выполнен");
  // The completed items are gone so that a redo runs only the rest.
  EXPECT_EQ(job->GetTaskDoc().Xml(), "<TASK><C/><D/></TASK>");
  // Unlike a plain error text, the result of a bundle is not emptied. It is compared with its root
  // written out again, not with the original characters.
  EXPECT_EQ(job->GetResultData(), ParseXMLRoot(result).Xml());
}

TEST(GetJobErrorTest, SkipsIgnoreRequestsAndOtherNodesOnBothSides) {
  // The comment, the ignore request and the loose text do not count as items, so a pairs with A
  // and b with B. If either side counted them, the wrong items would be removed.
  const std::string result =
      R"(<RESULT><!--note--><a completed="true"/><ignore_exception id="1"/>text)"
      R"(<b completed="false">)" + ErrStr(R"(<E code="2"/>)") + "</b></RESULT>";
  const auto job = MakeJob(
      R"(<TASK><!--c--><ignore_exception id="1"/><A/><IGNORE_EXCEPTION id="2"/><B/></TASK>)",
      result);
  INServerErrorPtr error;
  ASSERT_TRUE(GetJobError(job, error));
  EXPECT_EQ(error->GetCode(), 2);
  // Only A is gone. The skipped nodes stay, so a redo still sends the ignore requests, whichever
  // case their names are in.
  EXPECT_EQ(job->GetTaskDoc().Xml(),
            R"(<TASK><!--c--><ignore_exception id="1"/><IGNORE_EXCEPTION id="2"/><B/></TASK>)");
}

TEST(GetJobErrorTest, ItemWithoutCompletedAdvancesBothSides) {
  const auto job = MakeJob("<TASK><A/><B/></TASK>",
                           R"(<R><a/><b completed="false">)" + ErrStr("<E code=\"4\"/>") + "</b></R>");
  INServerErrorPtr error;
  ASSERT_TRUE(GetJobError(job, error));
  EXPECT_EQ(error->GetCode(), 4);
  // The item a has no "completed" attribute: it neither removes A nor ends the walk, and the error
  // is found in the next one.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"A", "B"}));
}

TEST(GetJobErrorTest, FailedItemWithoutErrStrGivesNoError) {
  const std::string result = R"(<R><a completed="true"/><b completed="false"/></R>)";
  const auto job = MakeJob("<TASK><A/><B/></TASK>", result);
  INServerErrorPtr error;
  // The walk stops at b, but without an errStr there is nothing to build an error from.
  EXPECT_FALSE(GetJobError(job, error));
  EXPECT_EQ(error, nullptr);
  // The task has changed although the call returned false: A was removed before the failed item
  // was reached.
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"B"}));
}

TEST(GetJobErrorTest, AllItemsCompletedGivesNoError) {
  const std::string result = R"(<R><a completed="true"/><b completed="true"/></R>)";
  const auto job = MakeJob("<TASK><A/><B/></TASK>", result);
  INServerErrorPtr error;
  EXPECT_FALSE(GetJobError(job, error));
  // Every item was removed, which leaves an empty bundle and not a missing one.
  EXPECT_EQ(job->GetTaskDoc().Xml(), "<TASK/>");
  EXPECT_EQ(job->GetResultData(), result);
}

TEST(GetJobErrorTest, ShorterResultGivesNoError) {
  // "maybe" is neither true nor false and is treated like a missing attribute: A stays, and the
  // result ends before B has a partner.
  const auto job = MakeJob("<TASK><A/><B/></TASK>", R"(<R><a completed="maybe"/></R>)");
  INServerErrorPtr error;
  EXPECT_FALSE(GetJobError(job, error));
  EXPECT_EQ(ChildNames(job->GetTaskDoc()), (std::vector<std::string>{"A", "B"}));
}

TEST(GetJobErrorTest, BrokenResultsRaise) {
  INServerErrorPtr error;
  // A bundle's result has to be XML, even if it does not look like an error.
  EXPECT_THROW(GetJobError(MakeJob("<TASK><A/></TASK>", "not xml"), error), EDOMParseError);
  EXPECT_THROW(GetJobError(MakeJob("<X/>", "error:<E code=\"x\"/>"), error), EConvertError);
  // The result itself is well formed; the exception comes from the document inside errStr, whose
  // element is never closed.
  const std::string badErrStr = R"(<R><a completed="false"><errStr><![CDATA[<E>]]></errStr></a></R>)";
  EXPECT_THROW(GetJobError(MakeJob("<TASK><A/></TASK>", badErrStr), error), EDOMParseError);
}

// --- HandleError through the process-wide registry ---

class HandleErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { TNServerErrorHandlers::Instance().Clear(); }
  // A handler may capture locals of its test by reference, so none may stay registered once the
  // test is over.
  void TearDown() override { TNServerErrorHandlers::Instance().Clear(); }

  // Typed as the fake job; each call to HandleError converts it to the interface pointer.
  const std::shared_ptr<TFakeJob> FJob = MakeJob("<TASK/>");
  const INServerErrorPtr FError = Parse(R"(error:<E code="12"><MESSAGE><![CDATA[m]]></MESSAGE></E>)");
};

TEST_F(HandleErrorTest, HandlerSeesTheJobAndTheErrorAndMayRedo) {
  INServerJobPtr seenJob;
  INServerErrorPtr seenError;
  TNServerErrorHandlers::Instance().RegisterHandler(
      12, [&](const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo) {
        seenJob = job;
        seenError = error;
        redo = true;
      });
  bool redo = false;
  // The error is still unhandled and raising is asked for, but the redo request keeps the
  // exception back.
  EXPECT_NO_THROW(FError->HandleError(FJob, redo, true));
  EXPECT_TRUE(redo);
  EXPECT_EQ(seenJob, FJob);
  EXPECT_EQ(seenError, FError);
}

TEST_F(HandleErrorTest, UnhandledErrorIsRaised) {
  // Starts as true to show that the flag is reset even when no handler is registered.
  bool redo = true;
  try {
    FError->HandleError(FJob, redo, true);
    FAIL() << "nothing raised";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), 12);
    EXPECT_EQ(e.Msg(), "m");
  }
  EXPECT_FALSE(redo);
}

TEST_F(HandleErrorTest, HandledWithoutRedoEndsQuietly) {
  TNServerErrorHandlers::Instance().SetDefaultErrorHandler(
      [](const INServerJobPtr&, const INServerErrorPtr& error, bool&) { error->SetHandled(true); });
  bool redo = false;
  // Handled but not to be repeated: the caller's work still has to stop, so EAbort is raised in
  // place of the error.
  EXPECT_THROW(FError->HandleError(FJob, redo, true), EAbort);
}

TEST_F(HandleErrorTest, WithoutRaiseNothingEscapes) {
  bool redo = false;
  // With the last argument false the call returns normally. The error remains unhandled, and
  // dealing with it is up to the caller.
  EXPECT_NO_THROW(FError->HandleError(FJob, redo, false));
  EXPECT_FALSE(FError->GetHandled());
}

}  // namespace
}  // namespace olm
