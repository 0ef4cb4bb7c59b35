#include "updater/engine/get_file_ahead.h"

#include <algorithm>
#include <string_view>

#include "updater/engine/get_file_protocol.h"

namespace olm {

TGetFileAhead::TGetFileAhead(std::vector<std::string> plan, TSend send, std::size_t depth,
                             std::size_t senders, int64_t pieceSize)
    : FPlan(std::move(plan)),
      FSend(std::move(send)),
      FDepth(std::max<std::size_t>(depth, 1)),
      FPieceSize(pieceSize) {
  if (FPlan.empty()) return;  // nothing to download: no threads
  for (std::size_t i = 0; i < std::max<std::size_t>(senders, 1); ++i)
    FSenders.emplace_back([this] { Send(); });
}

TGetFileAhead::~TGetFileAhead() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FWork.notify_all();
  for (std::thread& sender : FSenders) sender.join();
}

// Entries are admitted here, under the lock, so that the updater asking for one
// right away finds it (and waits) rather than sending it a second time. The file
// the updater is on has room of its own: the files after it must not hold up the
// piece it needs next.
void TGetFileAhead::Admit() {
  if (!FCursor) return;
  for (;;) {
    const std::size_t current = WaitingFor(*FCursor);
    std::optional<std::size_t> pick;
    if (current < FDepth && Sendable(*FCursor)) {
      pick = *FCursor;
    } else if (FEntries.size() - current < FDepth) {
      for (std::size_t i = *FCursor + 1; i < FPlan.size() && !pick; ++i)
        if (Sendable(i)) pick = i;
    }
    if (!pick) return;
    TChain& chain = FChains[*pick];
    auto entry = std::make_shared<TEntry>();
    entry->PlanIndex = *pick;
    entry->Offset = chain.NextOffset;
    chain.InFlight = entry;
    FEntries.push_back(entry);
    FToSend.push_back(std::move(entry));
    FWork.notify_one();
  }
}

bool TGetFileAhead::Sendable(std::size_t planIndex) {
  // The next offset is known only once the answer before it has been read.
  const TChain& chain = FChains[planIndex];
  return !chain.Ended && !chain.InFlight;
}

std::size_t TGetFileAhead::WaitingFor(std::size_t planIndex) const {
  return static_cast<std::size_t>(std::count_if(
      FEntries.begin(), FEntries.end(),
      [&](const auto& entry) { return entry->PlanIndex == planIndex; }));
}

void TGetFileAhead::DropBefore(std::size_t planIndex) {
  FChains.erase(FChains.begin(), FChains.lower_bound(planIndex));
  const auto earlier = [&](const auto& entry) { return entry->PlanIndex < planIndex; };
  std::erase_if(FEntries, earlier);
  std::erase_if(FToSend, earlier);
}

void TGetFileAhead::BeginFile(const std::string& name) {
  std::lock_guard lock(FLock);
  std::size_t index = FCursor ? *FCursor + 1 : 0;
  while (index < FPlan.size() && FPlan[index] != name) ++index;
  if (index >= FPlan.size()) return;  // not planned: the updater sends for itself
  DropBefore(index);
  if (!FChains.contains(index)) {
    // Nothing was sent for it (it cannot be behind later files): start over here.
    FChains.clear();
    FEntries.clear();
    FToSend.clear();
  }
  FCursor = index;
  Admit();
}

std::optional<std::string> TGetFileAhead::Take(const std::string& task) {
  const std::optional<TGetFileRequest> request = ReadGetFileRequest(task);
  if (!request) return std::nullopt;
  std::unique_lock lock(FLock);
  const auto found = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& entry) {
    return entry->Offset == request->Offset && FPlan[entry->PlanIndex] == request->Name;
  });
  if (found == FEntries.end()) return std::nullopt;
  const std::shared_ptr<TEntry> entry = *found;
  FEntries.erase(found);
  Admit();
  FDone.wait(lock, [&] { return entry->Done; });
  // A send that failed is not replayed: the connection may be back by now, and
  // the updater's own send meets the failure (and its handlers) as it is now.
  if (entry->Error) return std::nullopt;
  return std::move(entry->Answer);
}

std::optional<int64_t> TGetFileAhead::NextPieceOffset(int64_t offset,
                                                      const std::string& answer) const {
  const std::optional<TGetFileHead> head = PeekGetFileHead(answer);
  if (!head || head->Finished || !head->PartSize) return std::nullopt;
  // No progress, or more than was asked for: the updater decides what that means.
  if (*head->PartSize <= 0 || *head->PartSize > FPieceSize) return std::nullopt;
  return offset + *head->PartSize;
}

void TGetFileAhead::Follow(const std::shared_ptr<TEntry>& entry) {
  const auto found = FChains.find(entry->PlanIndex);
  if (found == FChains.end() || found->second.InFlight != entry) return;  // dropped meanwhile
  TChain& chain = found->second;
  chain.InFlight.reset();
  if (entry->Next)
    chain.NextOffset = *entry->Next;
  else
    chain.Ended = true;
}

void TGetFileAhead::Send() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWork.wait(lock, [&] { return FStop || !FToSend.empty(); });
    if (FStop) return;
    const std::shared_ptr<TEntry> entry = FToSend.front();
    FToSend.pop_front();
    lock.unlock();
    std::string answer;
    std::exception_ptr error;
    std::optional<int64_t> next;
    try {
      answer = FSend(FPlan[entry->PlanIndex], entry->Offset);
      next = NextPieceOffset(entry->Offset, answer);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    entry->Answer = std::move(answer);
    entry->Error = error;
    entry->Next = next;
    entry->Done = true;
    Follow(entry);
    Admit();
    FDone.notify_all();
  }
}

}  // namespace olm
