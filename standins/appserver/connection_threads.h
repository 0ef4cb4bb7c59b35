#pragma once
// The task queue of the HTTP server: every connection is served on a thread of
// its own while fewer than a limit are open. A connection holds its thread while it
// waits for the next request, so a fixed pool of a few threads is used up by
// clients that connect and send nothing, and every other client then waits until
// their time-outs run out. Threads are started as connections arrive; beyond the
// number kept, one that has had nothing to do for a while ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace olm::appserver {

class TConnectionThreads final : public httplib::TaskQueue {
 public:
  // `kept` threads stay when idle; at most `most` run at once (connections beyond
  // wait for a thread); a thread beyond `kept` ends after `idleEnd` without work.
  TConnectionThreads(std::size_t kept, std::size_t most,
                     std::chrono::milliseconds idleEnd = std::chrono::seconds(10));
  ~TConnectionThreads() override;
  TConnectionThreads(const TConnectionThreads&) = delete;
  TConnectionThreads& operator=(const TConnectionThreads&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Lets the queued work finish, then joins every thread.
  void shutdown() override;

  std::size_t Threads() const;

 private:
  void Work(int id);
  void JoinFinished();

  const std::size_t FKept;
  const std::size_t FMost;
  const std::chrono::milliseconds FIdleEnd;
  mutable std::mutex FLock;
  std::condition_variable FWork;
  std::deque<std::function<void()>> FJobs;
  std::map<int, std::thread> FThreads;
  std::vector<int> FFinished;  // threads that ended on their own, to be joined
  std::size_t FIdle = 0;
  int FNextId = 0;
  bool FShutdown = false;
};

}  // namespace olm::appserver
