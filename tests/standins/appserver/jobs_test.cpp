// Background jobs: "job started:", status advancing over polls, fetch, cancel.

#include <pugixml.hpp>

#include "tests/standins/appserver/server_fixture.h"

namespace olm::appserver::test {
namespace {

class JobsTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerConfig config;
    // The two entries are cased differently from each other and from the tasks sent below, so
    // "test/ECHO" has to catch the task TEST with the action echo.
    config.Jobs.Background = {"TEST/blob", "test/ECHO"};
    StartServer(config);
    FSession = LoginNobody();
  }

  int32_t StartBlob(size_t size, bool zip = false) {
    const std::string answer = Process({"TEST", {{"action", "blob"}, {"size", std::to_string(size)}}, "", zip}, FSession);
    EXPECT_EQ(answer.rfind("job started:", 0), 0u) << answer;
    // The prefix "job started:" is 12 characters long, so the number begins at index 12. Any other
    // answer gives -1 after the failed expectation, instead of an exception from stoi.
    return answer.rfind("job started:", 0) == 0 ? std::stoi(answer.substr(12)) : -1;
  }

  std::string Status(int32_t id) { return Call("job_get_status", FSession, {{"job_id", std::to_string(id)}}); }
  std::string Fetch(int32_t id) { return Call("job_fetch", FSession, {{"job_id", std::to_string(id)}}); }
  std::string Cancel(int32_t id) { return Call("job_cancel", FSession, {{"job_id", std::to_string(id)}}); }

  int64_t FSession = 0;
};

// "global_completion_status/global_work_amount" of a status answer.
std::string Progress(const std::string& answer) {
  // The node found below is a handle into this document, so the document has to outlive it. Text
  // that does not parse ends as an empty node and is reported along with the answer.
  pugi::xml_document document;
  const pugi::xml_node status = document.load_string(answer.c_str())
                                    ? document.document_element().child("status")
                                    : pugi::xml_node();
  if (!status) return "no status: " + answer;
  return std::string(status.attribute("global_completion_status").value()) + "/" +
         status.attribute("global_work_amount").value();
}

std::string ErrorCode(const std::string& answer) {
  // The XML of an error follows the six characters of "error:", and its root carries the code.
  // "none" stands for an answer without that prefix.
  return answer.rfind("error:", 0) == 0 ? RootAttr(answer.substr(6), "code") : "none";
}

TEST_F(JobsTest, JobAdvancesOnePollAtATimeAndIsFetchedOnceComplete) {
  const int32_t id = StartBlob(100);
  // Each status call moves the job one step on, up to three. The early fetch does not count as a
  // step: the next status says 2/3, not 3/3. Once complete, further polls leave the progress where
  // it is.
  EXPECT_EQ(Progress(Status(id)), "1/3");
  EXPECT_EQ(ErrorCode(Fetch(id)), "107") << "not complete yet";
  EXPECT_EQ(Progress(Status(id)), "2/3");
  EXPECT_EQ(Progress(Status(id)), "3/3");
  EXPECT_EQ(Progress(Status(id)), "3/3");
  EXPECT_EQ(Fetch(id).size(), 100u);
  EXPECT_EQ(ErrorCode(Fetch(id)), "106") << "a fetched job is forgotten";
  EXPECT_EQ(ErrorCode(Status(id)), "106");
}

TEST_F(JobsTest, TasksOutsideTheBackgroundListAreAnsweredAtOnce) {
  EXPECT_EQ(Process({"CLIENTUPDATE", {{"action", "get_resource_description"}}}, FSession).rfind("<CLIENTUPDATE", 0), 0u);
  EXPECT_EQ(Process({"TEST", {{"action", "echo"}}}, FSession).rfind("job started:", 0), 0u)
      << "names and actions match without regard to case";
}

TEST_F(JobsTest, JobWithoutWorkIsCompleteAtTheFirstPoll) {
  // The setting has to reach the server before the job starts. With no steps to make, 0/0 already
  // counts as complete and the fetch succeeds.
  Control({{"jobs", {{"polls", 0}}}});
  const int32_t id = StartBlob(50);
  EXPECT_EQ(Progress(Status(id)), "0/0");
  EXPECT_EQ(Fetch(id).size(), 50u);
}

TEST_F(JobsTest, CancelCompletesTheJobWithTheCancellationError) {
  const int32_t id = StartBlob(100);
  EXPECT_EQ(RootAttr(Cancel(id), "ok"), "1");
  EXPECT_EQ(RootAttr(Cancel(id), "ok"), "0") << "already cancelled";
  // No poll came before this one, so 3/3 here shows that cancelling finished the job at once
  // rather than by steps.
  EXPECT_EQ(Progress(Status(id)), "3/3");
  EXPECT_EQ(ErrorCode(Fetch(id)), "108");
  EXPECT_EQ(RootAttr(Cancel(9999), "ok"), "0");
  EXPECT_EQ(RootAttr(Cancel(9999), "job_id"), "9999");
}

TEST_F(JobsTest, JobStartAlwaysStartsAJob) {
  // Here the answer is XML with the identifier in an attribute of its root, not the "job started:"
  // text, so StartBlob's way of reading it does not apply.
  const std::string answer = Call("job_start", FSession, {{"task", TTask{"TEST", {{"action", "echo"}}}.Xml()}});
  const std::string id = RootAttr(answer, "job_id");
  ASSERT_FALSE(id.empty()) << answer;
  for (int poll = 0; poll < 3; ++poll) Status(std::stoi(id));
  EXPECT_NE(Fetch(std::stoi(id)).find("<ECHO>"), std::string::npos);
}

TEST_F(JobsTest, FetchedResultIsFramedWhenTheTaskAskedForIt) {
  const int32_t id = StartBlob(20000, true);
  for (int poll = 0; poll < 3; ++poll) Status(id);
  // Posted directly because Call would unpack the frame, and the "gzipv2" prefix could no longer
  // be checked.
  const TReply reply = PostForm({{"method", "job_fetch"}, {"sessionid", std::to_string(FSession)}, {"job_id", std::to_string(id)}});
  EXPECT_EQ(reply.Body.rfind("gzipv2", 0), 0u);
  EXPECT_EQ(ReadAnswer(reply.Body).size(), 20000u);
}

TEST_F(JobsTest, JobIdentifierMustBeAnInteger) {
  EXPECT_EQ(ErrorCode(Call("job_get_status", FSession, {{"job_id", "seven"}})), "100");
  EXPECT_EQ(ErrorCode(Call("job_fetch", FSession)), "100");
}

}  // namespace
}  // namespace olm::appserver::test
