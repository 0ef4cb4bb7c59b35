#include "standins/appserver/connection_threads.h"

#include <algorithm>
#include <system_error>

namespace olm::appserver {

TConnectionThreads::TConnectionThreads(std::size_t kept, std::size_t most, std::chrono::milliseconds idleEnd)
    : FKept(kept), FMost(std::max<std::size_t>(most, 1)), FIdleEnd(idleEnd) {}

TConnectionThreads::~TConnectionThreads() { shutdown(); }

void TConnectionThreads::enqueue(std::function<void()> fn) {
  std::lock_guard lock(FLock);
  JoinFinished();
  FJobs.push_back(std::move(fn));
  if (FIdle >= FJobs.size() || FThreads.size() >= FMost) {
    FWork.notify_one();
    return;
  }
  const int id = FNextId++;
  try {
    FThreads.emplace(id, std::thread([this, id] { Work(id); }));
  } catch (const std::system_error&) {
    FWork.notify_one();  // no thread to be had: the running ones take the work in turn
  }
}

void TConnectionThreads::shutdown() {
  std::map<int, std::thread> threads;
  {
    std::lock_guard lock(FLock);
    FShutdown = true;
    threads.swap(FThreads);
    FFinished.clear();
  }
  FWork.notify_all();
  for (auto& [id, thread] : threads)
    if (thread.joinable()) thread.join();
}

std::size_t TConnectionThreads::Threads() const {
  std::lock_guard lock(FLock);
  return FThreads.size() - FFinished.size();
}

void TConnectionThreads::Work(int id) {
  std::unique_lock lock(FLock);
  for (;;) {
    ++FIdle;
    const bool woken = FWork.wait_for(lock, FIdleEnd, [this] { return !FJobs.empty() || FShutdown; });
    --FIdle;
    if (FJobs.empty()) {
      if (FShutdown) return;
      if (!woken && FThreads.size() - FFinished.size() > FKept) break;
      continue;
    }
    std::function<void()> job = std::move(FJobs.front());
    FJobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  // Ended for want of work: the next call joins it (it touches nothing of the
  // queue once the lock is released). After a shutdown, the shutdown joins it.
  if (!FShutdown) FFinished.push_back(id);
}

void TConnectionThreads::JoinFinished() {
  for (const int id : FFinished) {
    const auto thread = FThreads.find(id);
    if (thread == FThreads.end()) continue;
    thread->second.join();
    FThreads.erase(thread);
  }
  FFinished.clear();
}

}  // namespace olm::appserver
