#pragma once
// Sends the "get_file" request that comes next while the updater still decodes
// and writes the piece before it, so that the server reads and encodes piece N+1
// while the client works on piece N, and a slow line is not paid for twice per
// piece. The updater itself still sends every request through the normal task
// path; TNServer::ProcessJob takes the answer from here when the request text is
// one sent ahead, so error results, handlers and redo work exactly as without it.
//
// It follows the pieces of the file being fetched ("part_size", "finished") and
// goes on with the next file of the plan when one ends. An answer it cannot
// follow (an error result, a failed send) stops it until the updater begins the
// next file. At most `depth` answers wait unclaimed.
//
// Threads: one worker sends; BeginFile and Take are called on the updater's
// thread. The destructor waits for the request in flight.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/server/nserver.h"

namespace olm {

class TGetFileAhead final : public IAnswersAhead {
 public:
  // The exact text the task path sends for a piece of `name` at `offset`.
  using TRequestText = std::function<std::string(const std::string& name, int64_t offset)>;
  // Sends a request text and returns the answer text; may raise.
  using TSend = std::function<std::string(const std::string& text)>;

  TGetFileAhead(std::vector<std::string> plan, TRequestText requestText, TSend send,
                std::size_t depth = 2);
  ~TGetFileAhead() override;
  TGetFileAhead(const TGetFileAhead&) = delete;
  TGetFileAhead& operator=(const TGetFileAhead&) = delete;

  // The updater is about to fetch `name` from its start. Keeps what was sent ahead
  // for it; otherwise drops the rest and starts there.
  void BeginFile(const std::string& name);
  std::optional<std::string> Take(const std::string& task) override;

 private:
  struct TTarget {
    std::size_t PlanIndex;  // the plan's size: not in the plan
    std::string Name;
    int64_t Offset;
  };
  struct TEntry {
    TTarget Target;
    std::string Text;
    bool Done = false;
    std::string Answer;
    std::exception_ptr Error;
  };

  void Work();
  // Turns FNext into an entry to send while fewer than FDepth wait. Under FLock.
  void Admit();
  // The request after `target` judging by its answer; none when the answer cannot
  // be followed or the plan ends.
  std::optional<TTarget> Following(const TTarget& target, const std::string& answer) const;
  // Under FLock.
  bool ChainReaches(std::size_t planIndex) const;

  const std::vector<std::string> FPlan;
  const TRequestText FRequestText;
  const TSend FSend;
  const std::size_t FDepth;

  std::mutex FLock;  // guards everything below
  std::condition_variable FChanged;
  // Admitted requests, in order, not yet taken: answered, in flight or to send.
  std::deque<std::shared_ptr<TEntry>> FEntries;
  std::deque<std::shared_ptr<TEntry>> FToSend;  // admitted, not yet sent (taken or not)
  std::optional<TTarget> FNext;  // follows the last entry; waits for room
  std::size_t FPlanCursor = 0;                   // where BeginFile looks first
  std::uint64_t FGeneration = 0;                 // bumped when the chain restarts
  bool FStop = false;
  std::thread FWorker;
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
