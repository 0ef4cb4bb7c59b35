#include "updater/engine/get_file_ahead.h"

#include <pugixml.hpp>

#include <algorithm>
#include <string_view>

#include "updater/engine/update_from_server.h"

namespace olm {

namespace {

// The attributes of the answer's root element, read from its start tag alone (a
// piece answer is mostly Base64 text that need not be parsed twice). Empty when
// the start tag cannot be read.
pugi::xml_document RootStartTag(std::string_view answer) {
  pugi::xml_document doc;
  std::size_t open = answer.find('<');
  while (open != std::string_view::npos && open + 1 < answer.size() &&
         (answer[open + 1] == '?' || answer[open + 1] == '!'))
    open = answer.find('<', open + 1);
  if (open == std::string_view::npos) return doc;
  const std::size_t close = answer.find('>', open);
  if (close == std::string_view::npos) return doc;
  std::string tag(answer.substr(open, close - open));
  if (!tag.ends_with('/')) tag += '/';
  tag += '>';
  if (!doc.load_buffer(tag.data(), tag.size(), pugi::parse_minimal)) doc.reset();
  return doc;
}

}  // namespace

TGetFileAhead::TGetFileAhead(std::vector<std::string> plan, TRequestText requestText,
                             TSend send, std::size_t depth)
    : FPlan(std::move(plan)),
      FRequestText(std::move(requestText)),
      FSend(std::move(send)),
      FDepth(std::max<std::size_t>(depth, 1)),
      FWorker([this] { Work(); }) {}

TGetFileAhead::~TGetFileAhead() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  FWorker.join();
}

bool TGetFileAhead::ChainReaches(std::size_t planIndex) const {
  if (FNext && FNext->PlanIndex == planIndex) return true;
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [&](const auto& entry) { return entry->Target.PlanIndex == planIndex; });
}

// The request text is made here, under the lock, so that the updater asking for
// it right away finds it (and waits) rather than sending it a second time.
void TGetFileAhead::Admit() {
  if (!FNext || FEntries.size() >= FDepth) return;
  auto entry = std::make_shared<TEntry>();
  entry->Target = std::move(*FNext);
  FNext.reset();
  try {
    entry->Text = FRequestText(entry->Target.Name, entry->Target.Offset);
  } catch (const std::exception&) {
    return;  // a request the task path cannot make either: left to the updater
  }
  FEntries.push_back(entry);
  FToSend.push_back(std::move(entry));
  FChanged.notify_all();
}

void TGetFileAhead::BeginFile(const std::string& name) {
  std::lock_guard lock(FLock);
  std::size_t index = FPlanCursor;
  while (index < FPlan.size() && FPlan[index] != name) ++index;
  if (index < FPlan.size()) {
    FPlanCursor = index + 1;
    if (ChainReaches(index)) return;
  }
  // Not what was sent ahead: start over at this file.
  ++FGeneration;
  FEntries.clear();
  FToSend.clear();
  FNext = TTarget{index, name, 0};
  Admit();
}

std::optional<std::string> TGetFileAhead::Take(const std::string& task) {
  std::unique_lock lock(FLock);
  const auto found = std::find_if(FEntries.begin(), FEntries.end(),
                                  [&](const auto& entry) { return entry->Text == task; });
  if (found == FEntries.end()) return std::nullopt;
  const std::shared_ptr<TEntry> entry = *found;
  // Whatever came before it was passed over.
  FEntries.erase(FEntries.begin(), found + 1);
  Admit();
  FChanged.wait(lock, [&] { return entry->Done; });
  if (entry->Error) std::rethrow_exception(entry->Error);
  return std::move(entry->Answer);
}

std::optional<TGetFileAhead::TTarget> TGetFileAhead::Following(const TTarget& target,
                                                               const std::string& answer) const {
  const pugi::xml_document doc = RootStartTag(answer);
  const pugi::xml_node root = doc.document_element();
  const pugi::xml_attribute partSize = root.attribute("part_size");
  const pugi::xml_attribute finished = root.attribute("finished");
  if (!partSize || !finished) return std::nullopt;
  try {
    if (ParseServerBoolean(finished.value())) {
      const std::size_t next = target.PlanIndex + 1;
      if (next >= FPlan.size()) return std::nullopt;
      return TTarget{next, FPlan[next], 0};
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const long long size = partSize.as_llong(-1);
  if (size <= 0) return std::nullopt;  // no progress: the updater decides what that means
  return TTarget{target.PlanIndex, target.Name, target.Offset + size};
}

void TGetFileAhead::Work() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [&] { return FStop || !FToSend.empty(); });
    if (FStop) return;
    const std::shared_ptr<TEntry> entry = FToSend.front();
    FToSend.pop_front();
    const std::uint64_t generation = FGeneration;
    lock.unlock();
    std::string answer;
    std::exception_ptr error;
    try {
      answer = FSend(entry->Text);
    } catch (...) {
      error = std::current_exception();
    }
    std::optional<TTarget> next = error ? std::nullopt : Following(entry->Target, answer);
    lock.lock();
    if (generation == FGeneration && next) {
      FNext = std::move(next);
      Admit();
    }
    entry->Answer = std::move(answer);
    entry->Error = error;
    entry->Done = true;
    FChanged.notify_all();
  }
}

}  // namespace olm
