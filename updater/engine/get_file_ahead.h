#pragma once
// Sends the "get_file" requests that come next while the updater still decodes
// and writes the piece before them, so that the server reads and encodes the next
// pieces while the client works, and the first pieces of the following files are
// asked for side by side with the current one (on a slow line several requests
// are under way at once instead of one). The updater itself still sends every
// request through the normal task path; TNServer::ProcessJob takes the answer
// from here when the request asks for a file and offset sent ahead (requests and
// answers are read by get_file_protocol.h, as the download loop reads them), so
// error results, handlers and redo work exactly as without it.
//
// The pieces of one file follow each other: a request asks only for the offset
// that the answer before it established (offset 0 first, then that offset plus
// the "part_size" of its answer, until one says "finished"), so no file is asked
// for past its end or out of order. The next piece of a file goes out as soon as
// a sender has read the head of the answer before it, while the updater still
// decodes and writes that answer; the files after the current one are asked for
// at offset 0 (and then on, piece after piece) beside it. An answer it cannot
// follow (an error result, a failed send, no progress, more than was asked for)
// ends that file's chain; the updater then sends for itself. A failed send is
// never handed over: the updater sends that request again itself. At most
// `depth` answers of the current file and `depth` in all of the files after it
// wait unclaimed; at most `senders` requests are under way, one per file.
//
// Threads: the senders send; BeginFile and Take are called on the updater's
// thread. The destructor waits for the requests in flight.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/engine/get_file_protocol.h"
#include "updater/server/nserver.h"

namespace olm {

class TGetFileAhead final : public IAnswersAhead {
 public:
  // Sends the request for the piece of `name` at `offset` as the task path would
  // and returns the answer text; may raise.
  using TSend = std::function<std::string(const std::string& name, int64_t offset)>;

  // `pieceSize` is what the requests ask for ("max_size"): an answer with more
  // is not followed. Four senders keep a long file's compressed pieces coming while
  // the server compresses and the senders inflate: with two, both processes waited
  // for each other a third of the time (a 1 GB file took 6.4-6.5 s with two,
  // 5.8-6.0 s with four; many small files gain little either way).
  static constexpr std::size_t kDefaultDepth = 4;

  TGetFileAhead(std::vector<std::string> plan, TSend send, std::size_t depth = kDefaultDepth,
                std::size_t senders = 4, int64_t pieceSize = kGetFilePieceSize);
  ~TGetFileAhead() override;
  TGetFileAhead(const TGetFileAhead&) = delete;
  TGetFileAhead& operator=(const TGetFileAhead&) = delete;

  // The updater is about to fetch `name` from its start: what was sent ahead for
  // earlier files of the plan is dropped, what was sent for this one is kept.
  void BeginFile(const std::string& name);
  std::optional<std::string> Take(const std::string& task) override;

 private:
  struct TEntry {
    std::size_t PlanIndex = 0;
    int64_t Offset = 0;
    bool Done = false;
    std::string Answer;
    std::exception_ptr Error;
    // The offset of the piece after this one; none when the answer cannot be
    // followed (a failed send, an error result, the last piece, no progress).
    std::optional<int64_t> Next;
  };
  // Where the requests for one file of the plan stand.
  struct TChain {
    int64_t NextOffset = 0;  // of the next request, as the last answer followed established it
    std::shared_ptr<TEntry> InFlight;  // admitted, its answer's head not yet read
    bool Ended = false;  // finished, or an answer that cannot be followed
  };

  void Send();
  // Admits the current file's next piece, then, while fewer than FDepth answers
  // wait, the next pieces of the files after it in plan order. Under FLock.
  void Admit();
  // Reads where the piece after `entry` lies from its answer. Under FLock.
  void Follow(const std::shared_ptr<TEntry>& entry);
  void DropBefore(std::size_t planIndex);
  // Whether the next piece of a file can be asked for; a file not yet started can.
  // Under FLock.
  bool Sendable(std::size_t planIndex);
  std::optional<int64_t> NextPieceOffset(int64_t offset, const std::string& answer) const;
  // Admitted entries of one file. Under FLock.
  std::size_t WaitingFor(std::size_t planIndex) const;

  const std::vector<std::string> FPlan;
  const TSend FSend;
  const std::size_t FDepth;
  const int64_t FPieceSize;

  std::mutex FLock;  // guards everything below
  std::condition_variable FWork;  // a request to send, or the end: the senders wait on it
  std::condition_variable FDone;  // an answer is in: the updater waits on it
  std::deque<std::shared_ptr<TEntry>> FEntries;  // admitted, not yet taken
  std::deque<std::shared_ptr<TEntry>> FToSend;   // admitted, not yet sent (taken or not)
  std::map<std::size_t, TChain> FChains;         // by plan index, from FCursor on
  std::optional<std::size_t> FCursor;            // the file the updater is on
  bool FStop = false;
  std::vector<std::thread> FSenders;
};

// Makes `ahead` the answer source of `server` for the life of the scope.
class TAnswersAheadScope {
 public:
  TAnswersAheadScope(TNServer& server, IAnswersAhead* ahead) : FServer(server) {
    FServer.SetAnswersAhead(ahead);
  }
  ~TAnswersAheadScope() { FServer.SetAnswersAhead(nullptr); }
  TAnswersAheadScope(const TAnswersAheadScope&) = delete;
  TAnswersAheadScope& operator=(const TAnswersAheadScope&) = delete;

 private:
  TNServer& FServer;
};

}  // namespace olm
