// The requests sent ahead of the updater: each file's pieces one after the other,
// each at the offset that the answer before it established (never past a file's
// end, never out of order), the next files of the plan beside the current one, no
// request sent twice, and a chain that stops at what it cannot follow.

#include "updater/engine/get_file_ahead.h"
#include "updater/engine/get_file_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace olm {
namespace {

constexpr int64_t kPiece = 100;

// How the fake server records a request: "a@100".
std::string Label(const std::string& name, int64_t offset) {
  return name + "@" + std::to_string(offset);
}

// The updater asks for a piece with the real request text (the task path adds
// attributes of its own, which must not matter).
std::optional<std::string> Ask(TGetFileAhead& ahead, const std::string& name, int64_t offset) {
  std::string text = GetFileRequestText(name, offset);
  text.insert(text.find(" action"), " TRUST_CODE=\"x\" zip_result=\"0\"");
  return ahead.Take(text);
}

// A server of pieces of at most kPiece bytes, recording what it was sent.
class TFakePieceServer {
 public:
  explicit TFakePieceServer(std::map<std::string, int64_t> sizes) : FSizes(std::move(sizes)) {}

  std::string Send(const std::string& name, int64_t offset) {
    const std::string text = Label(name, offset);
    {
      std::unique_lock lock(FLock);
      // Offset 0, or one that an answer already given established.
      if (offset != 0 && !FEstablished.count(text)) FUnestablished.push_back(text);
      FSent.push_back(text);
      ++FInFlight;
      FMostInFlight = std::max(FMostInFlight, FInFlight);
      FChanged.notify_all();
      // Holds each request until another one is under way (or gives up after a
      // generous deadline), to show that the senders work side by side.
      if (WaitForCompany)
        FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FMostInFlight >= 2; });
      --FInFlight;
    }
    if (Failing.count(text)) throw std::runtime_error("connection lost");
    const int64_t size = FSizes.at(name);
    if (Refused.count(text) || offset > size) return "<ERROR code=\"77\"/>";
    const auto shortPiece = Short.find(text);
    const int64_t part =
        std::min(shortPiece == Short.end() ? Piece : shortPiece->second, size - offset);
    if (offset + part < size) {
      std::lock_guard lock(FLock);
      FEstablished.insert(Label(name, offset + part));
    }
    // "at" lets the test see that each answer went to the request it was for.
    return "<?xml version=\"1.0\"?>\n<CLIENTUPDATE part_size=\"" + std::to_string(part) +
           "\" finished=\"" + (offset + part >= size ? "1" : "0") + "\" at=\"" + text +
           "\">QUJD</CLIENTUPDATE>";
  }

  std::vector<std::string> Sent() {
    std::lock_guard lock(FLock);
    return FSent;
  }
  void WaitForSends(size_t count) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FSent.size() >= count; });
  }

  int MostInFlight() {
    std::lock_guard lock(FLock);
    return FMostInFlight;
  }
  // Requests at an offset that no answer had established when they were sent.
  std::vector<std::string> Unestablished() {
    std::lock_guard lock(FLock);
    return FUnestablished;
  }

  bool WaitForCompany = false;  // every request
  std::set<std::string> Failing;
  std::set<std::string> Refused;
  std::map<std::string, int64_t> Short;  // pieces shorter than Piece, by label
  int64_t Piece = kPiece;                 // the server's own piece, at most kPiece

 private:
  const std::map<std::string, int64_t> FSizes;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FSent;
  std::set<std::string> FEstablished;
  std::vector<std::string> FUnestablished;
  int FInFlight = 0;
  int FMostInFlight = 0;
};

// The requests of one file, in the order they went out.
std::vector<std::string> OfFile(const std::vector<std::string>& texts, char file) {
  std::vector<std::string> own;
  for (const std::string& text : texts)
    if (text[0] == file) own.push_back(text);
  return own;
}

// What the updater asks for: every piece of `name`, taking each answer from
// `ahead` and following it as the download loop does.
std::vector<std::string> FetchAll(TGetFileAhead& ahead, const std::string& name) {
  std::vector<std::string> asked;
  ahead.BeginFile(name);
  for (int64_t offset = 0;;) {
    asked.push_back(Label(name, offset));
    const std::optional<std::string> answer = Ask(ahead, name, offset);
    if (!answer) {
      ADD_FAILURE() << asked.back() << " was not sent ahead";
      break;
    }
    EXPECT_NE(answer->find("at=\"" + asked.back() + "\""), std::string::npos) << *answer;
    const std::optional<TGetFileHead> head = PeekGetFileHead(*answer);
    if (!head || head->Finished || !head->PartSize) break;
    offset += *head->PartSize;
  }
  return asked;
}

// Each file's requests went out exactly as the updater asked for them: every piece
// once, in offset order, none past the end, each at an offset established before.
void ExpectSentAsAsked(TFakePieceServer& server, const std::vector<std::string>& asked,
                       const std::map<std::string, int64_t>& sizes) {
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OfFile(server.Sent(), name[0]), OfFile(asked, name[0]));
  }
  EXPECT_EQ(server.Unestablished(), std::vector<std::string>{});
}

TEST(GetFileAheadTest, EveryPieceOfThePlanIsSentOnceAtAnEstablishedOffset) {
  const std::map<std::string, int64_t> sizes = {
      {"a", 250}, {"b", 0}, {"c", 100}, {"d", 101}, {"e", 1000}, {"f", 200}};
  for (const std::size_t senders : {1, 2, 4}) {
    SCOPED_TRACE(senders);
    TFakePieceServer server(sizes);
    std::vector<std::string> asked;
    {
      TGetFileAhead ahead({"a", "b", "c", "d", "e", "f"},
                          [&](const std::string& name, int64_t offset) { return server.Send(name, offset); },
                          4, senders, kPiece);
      for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        const std::vector<std::string> file = FetchAll(ahead, name);
        asked.insert(asked.end(), file.begin(), file.end());
      }
    }
    ExpectSentAsAsked(server, asked, sizes);
  }
}

// The server's own smaller pieces, and pieces of changing size: each next offset
// is the one the answer before it gave.
TEST(GetFileAheadTest, PiecesOfAnySizeAreFollowedOneAfterTheOther) {
  const std::map<std::string, int64_t> sizes = {{"a", 1000}, {"b", 100}};
  TFakePieceServer server(sizes);
  server.Piece = 60;
  server.Short = {{"a@300", 50}, {"a@350", 100}};
  std::vector<std::string> asked;
  {
    TGetFileAhead ahead({"a", "b"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); },
                        4, 4, kPiece);
    asked = FetchAll(ahead, "a");
    const std::vector<std::string> b = FetchAll(ahead, "b");
    asked.insert(asked.end(), b.begin(), b.end());
  }
  EXPECT_EQ(OfFile(asked, 'a'),
            (std::vector<std::string>{"a@0", "a@60", "a@120", "a@180", "a@240", "a@300", "a@350",
                                      "a@450", "a@510", "a@570", "a@630", "a@690", "a@750", "a@810",
                                      "a@870", "a@930", "a@990"}));
  ExpectSentAsAsked(server, asked, sizes);
}

TEST(GetFileAheadTest, TheNextFilesAreAskedForBesideTheCurrentOne) {
  TFakePieceServer server({{"a", 300}, {"b", 100}, {"c", 100}});
  server.WaitForCompany = true;
  std::vector<std::string> asked;
  {
    TGetFileAhead ahead({"a", "b", "c"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); },
                        4, 2, kPiece);
    for (const char* name : {"a", "b", "c"}) {
      const std::vector<std::string> file = FetchAll(ahead, name);
      asked.insert(asked.end(), file.begin(), file.end());
    }
  }
  EXPECT_EQ(server.MostInFlight(), 2);
  ExpectSentAsAsked(server, asked, {{"a", 300}, {"b", 100}, {"c", 100}});
}

TEST(GetFileAheadTest, AFileTheUpdaterSkipsCostsAtMostItsOwnPieces) {
  const std::map<std::string, int64_t> sizes = {{"a", 100}, {"b", 300}, {"c", 150}};
  TFakePieceServer server(sizes);
  std::vector<std::string> asked;
  {
    TGetFileAhead ahead({"a", "b", "c"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); },
                        4, 2, kPiece);
    asked = FetchAll(ahead, "a");
    const std::vector<std::string> c = FetchAll(ahead, "c");  // b: its staged copy is reused
    asked.insert(asked.end(), c.begin(), c.end());
  }
  const std::vector<std::string> sent = server.Sent();
  const std::vector<std::string> b = OfFile(sent, 'b');
  const std::vector<std::string> pieces = {"b@0", "b@100", "b@200"};
  ASSERT_LE(b.size(), pieces.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), pieces.begin()));  // a start of its pieces, in order
  EXPECT_EQ(sent.size() - b.size(), asked.size());
  EXPECT_EQ(OfFile(sent, 'c'), OfFile(asked, 'c'));
  EXPECT_EQ(server.Unestablished(), std::vector<std::string>{});
}

TEST(GetFileAheadTest, TheChainStopsAtAnAnswerItCannotFollow) {
  const std::map<std::string, int64_t> sizes = {{"a", 300}, {"b", 100}};
  struct TCase {
    const char* Name;
    bool Throws;
  };
  for (const TCase c : {TCase{"error result", false}, TCase{"failed send", true}}) {
    SCOPED_TRACE(c.Name);
    TFakePieceServer server(sizes);
    (c.Throws ? server.Failing : server.Refused).insert("a@100");
    TGetFileAhead ahead({"a", "b"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); },
                        4, 2, kPiece);
    ahead.BeginFile("a");
    EXPECT_TRUE(Ask(ahead, "a", 0).has_value());
    if (c.Throws) {
      EXPECT_FALSE(Ask(ahead, "a", 100).has_value());  // not replayed: sent again by the updater
    } else {
      EXPECT_EQ(Ask(ahead, "a", 100), "<ERROR code=\"77\"/>");
    }
    // The updater sends a redo itself; nothing beyond the failure was sent ahead.
    EXPECT_FALSE(Ask(ahead, "a", 100).has_value());
    EXPECT_FALSE(Ask(ahead, "a", 200).has_value());
    FetchAll(ahead, "b");  // the next file goes on
    EXPECT_EQ(OfFile(server.Sent(), 'a'), (std::vector<std::string>{"a@0", "a@100"}));
  }
}

// The next piece goes out once the head of the answer before it is read, before
// the updater takes that answer; never two of one file at once.
TEST(GetFileAheadTest, AtMostDepthAnswersWaitUnclaimed) {
  TFakePieceServer server({{"a", 1000}});
  {
    TGetFileAhead ahead({"a"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); }, 2, 4,
                        kPiece);
    ahead.BeginFile("a");
    server.WaitForSends(2);
    EXPECT_TRUE(Ask(ahead, "a", 0).has_value());  // makes room for one more
    server.WaitForSends(3);
  }  // waits for the request in flight
  EXPECT_EQ(server.Sent(), (std::vector<std::string>{"a@0", "a@100", "a@200"}));
  EXPECT_EQ(server.MostInFlight(), 1);
  EXPECT_EQ(server.Unestablished(), std::vector<std::string>{});
}

}  // namespace
}  // namespace olm
