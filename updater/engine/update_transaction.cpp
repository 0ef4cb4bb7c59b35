#include "updater/engine/update_transaction.h"

#include <algorithm>

#include "common/boot_log.h"
#include "common/errors.h"
#include "platform/exception.h"
#include "updater/engine/file_name_case.h"
#include "updater/engine/file_ops.h"

namespace olm {

namespace {

constexpr size_t kSuffixLength = 5;  // ".~new", ".~del"

std::unique_ptr<TUpdaterTransaction> gInstance;

std::string TargetOf(const std::string& stagedName) {
  return stagedName.substr(0, stagedName.size() - std::min(stagedName.size(), kSuffixLength));
}

}  // namespace

TUpdaterTransaction& TUpdaterTransaction::Instance() {
  if (!gInstance) gInstance.reset(new TUpdaterTransaction(RealFileOps()));
  return *gInstance;
}

void TUpdaterTransaction::GlobalInitInstance(IFileOps& ops) {
  gInstance.reset();
  gInstance.reset(new TUpdaterTransaction(ops));
}

void TUpdaterTransaction::GlobalFreeInstance() { gInstance.reset(); }

void TUpdaterTransaction::GlobalAddChange(const std::string& fileName, TActionUpdate action) {
  if (gInstance) AddSorted(gInstance->FChangesList, fileName, action);
}

void TUpdaterTransaction::GlobalCommitChanges() { Instance().CommitChanges(); }

void TUpdaterTransaction::GlobalRollbackChanges() { Instance().RollbackChanges(); }

void TUpdaterTransaction::AddSorted(TChangeList& list, const std::string& name,
                                    TActionUpdate action) {
  std::u32string folded = FoldFileName(name);
  // Case-insensitive order; names that differ only in case are distinct files
  // here, so the bytes decide between them.
  const auto before = [&](const TChange& change) {
    const int byFold = change.Folded.compare(folded);
    return byFold != 0 ? byFold < 0 : change.Name < name;
  };
  // Changes mostly come in order: the end is looked at first.
  const auto it = !list.empty() && before(list.back())
                      ? list.end()
                      : std::lower_bound(list.begin(), list.end(), name,
                                         [&](const TChange& change, const std::string&) { return before(change); });
  if (it != list.end() && it->Name == name) return;  // the first action stays
  list.insert(it, TChange{name, action, std::move(folded)});
}

void TUpdaterTransaction::CommitChanges() {
  IFileOps& ops = FOps;
  for (const TChange& change : FChangesList) {
    if (change.Action != TActionUpdate::actCopy) continue;
    const std::string target = TargetOf(change.Name);
    if (ops.RenameFile(change.Name, target)) {
      ENError error("Не удалось скопировать файл: " + target, -1);
      LogError(error);
      throw error;
    }
    AddSorted(FCommitedChanges, target, change.Action);
  }
  // Every ".~del" file is made deletable before the first one goes: a failure then
  // leaves all of them for the rollback to move back, and nothing is lost.
  for (const TChange& change : FChangesList) {
    if (change.Action != TActionUpdate::actDelete) continue;
    if (const std::error_code ec = ops.ResetAttributes(change.Name))
      throw EOSError::FromCode(ec.value(), "\r" + change.Name);
  }
  for (const TChange& change : FChangesList)
    if (change.Action == TActionUpdate::actDelete)
      ops.DeleteFile(change.Name);  // a file that stays behind harms no one
}

// Renames that fail are passed over: each step restores what it can, and a file
// already moved back by the first pass is simply not found by the second.
void TUpdaterTransaction::RollbackChanges() {
  IFileOps& ops = FOps;
  for (const TChange& committed : FCommitedChanges) {
    const std::string& target = committed.Name;
    if (ops.FileExists(target)) ops.RenameFile(target, target + kNewSuffix);
    if (ops.FileExists(target + kDelSuffix)) ops.RenameFile(target + kDelSuffix, target);
  }
  for (const TChange& change : FChangesList)
    if (change.Action == TActionUpdate::actDelete)
      ops.RenameFile(change.Name, TargetOf(change.Name));
}

}  // namespace olm
