// The requests sent ahead of the updater: the pieces of each file in order, the
// next file of the plan, no request sent twice, and a chain that stops at what it
// cannot follow.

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
    if (Refused.count(text)) return "<ERROR code=\"77\"/>";
    const int64_t size = FSizes.at(name);
    const int64_t part = std::min(kPiece, size - offset);
    return "<?xml version=\"1.0\"?>\n<CLIENTUPDATE part_size=\"" + std::to_string(part) +
           "\" finished=\"" + (offset + part >= size ? "1" : "0") + "\">QUJD</CLIENTUPDATE>";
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

  bool WaitForCompany = false;
  std::set<std::string> Failing;
  std::set<std::string> Refused;

 private:
  const std::map<std::string, int64_t> FSizes;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FSent;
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

// What the updater asks for: every piece of `name`, taking each answer from `ahead`.
std::vector<std::string> FetchAll(TGetFileAhead& ahead, const std::string& name, int64_t size) {
  std::vector<std::string> asked;
  ahead.BeginFile(name);
  for (int64_t offset = 0;; offset += kPiece) {
    asked.push_back(Label(name, offset));
    EXPECT_TRUE(Ask(ahead, name, offset).has_value()) << asked.back() << " was not sent ahead";
    if (offset + kPiece >= size) break;
  }
  return asked;
}

TEST(GetFileAheadTest, EveryPieceOfThePlanIsSentOnceAndInOrder) {
  const std::map<std::string, int64_t> sizes = {{"a", 250}, {"b", 0}, {"c", 100}, {"d", 101}};
  TFakePieceServer server(sizes);
  std::vector<std::string> asked;
  {
    TGetFileAhead ahead({"a", "b", "c", "d"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); });
    for (const char* name : {"a", "b", "c", "d"}) {
      const std::vector<std::string> file = FetchAll(ahead, name, sizes.at(name));
      asked.insert(asked.end(), file.begin(), file.end());
    }
  }
  const std::vector<std::string> sent = server.Sent();
  EXPECT_EQ(sent.size(), asked.size());
  for (const char file : {'a', 'b', 'c', 'd'}) EXPECT_EQ(OfFile(sent, file), OfFile(asked, file));
}

TEST(GetFileAheadTest, TheNextFilesAreAskedForBesideTheCurrentOne) {
  TFakePieceServer server({{"a", 300}, {"b", 100}, {"c", 100}});
  server.WaitForCompany = true;
  {
    TGetFileAhead ahead({"a", "b", "c"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); });
    FetchAll(ahead, "a", 300);
    FetchAll(ahead, "b", 100);
    FetchAll(ahead, "c", 100);
  }
  EXPECT_EQ(server.MostInFlight(), 2);
  EXPECT_EQ(server.Sent().size(), 5u);
}

TEST(GetFileAheadTest, AFileTheUpdaterSkipsCostsAtMostDepthRequests) {
  const std::map<std::string, int64_t> sizes = {{"a", 100}, {"b", 300}, {"c", 150}};
  TFakePieceServer server(sizes);
  std::vector<std::string> asked;
  {
    TGetFileAhead ahead({"a", "b", "c"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); });
    asked = FetchAll(ahead, "a", 100);
    const std::vector<std::string> c = FetchAll(ahead, "c", 150);  // b: its staged copy is reused
    asked.insert(asked.end(), c.begin(), c.end());
  }
  const std::vector<std::string> sent = server.Sent();
  EXPECT_LE(OfFile(sent, 'b').size(), 3u);
  EXPECT_EQ(sent.size() - OfFile(sent, 'b').size(), asked.size());
  EXPECT_EQ(OfFile(sent, 'c'), OfFile(asked, 'c'));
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
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); });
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
    FetchAll(ahead, "b", 100);  // the next file goes on
    EXPECT_EQ(OfFile(server.Sent(), 'a'), (std::vector<std::string>{"a@0", "a@100"}));
  }
}

TEST(GetFileAheadTest, AtMostDepthAnswersWaitUnclaimed) {
  TFakePieceServer server({{"a", 1000}});
  {
    TGetFileAhead ahead({"a"},
                        [&](const std::string& name, int64_t offset) { return server.Send(name, offset); }, 2, 1);
    ahead.BeginFile("a");
    server.WaitForSends(2);
    EXPECT_TRUE(Ask(ahead, "a", 0).has_value());  // makes room for one more
    server.WaitForSends(3);
  }  // waits for the request in flight
  EXPECT_EQ(server.Sent(), (std::vector<std::string>{"a@0", "a@100", "a@200"}));
}

}  // namespace
}  // namespace olm
