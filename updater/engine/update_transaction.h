#pragma once
// The update transaction: every change to the client folder is first staged beside
// its target ("name.~new" for new contents, "name.~del" for the previous file) and
// registered here; the commit then puts the staged files in place by renames, and a
// rollback undoes those renames, so that a failure never leaves a mix of old and
// new files.
//
// Main thread only; the process-wide instance is not locked. It lives from
// GlobalInitInstance to GlobalFreeInstance and is never stored: an interrupted
// process leaves staged files on disk but no record of them.

#include <memory>
#include <string>
#include <vector>

namespace olm {

class IFileOps;

// The names beside a target: its new contents while staged, and its old file set
// aside until the commit ends.
inline constexpr const char* kNewSuffix = ".~new";
inline constexpr const char* kDelSuffix = ".~del";

// actCopy goes with a ".~new" name, actDelete with a ".~del" name.
enum class TActionUpdate { actCopy, actDelete };

class TUpdaterTransaction {
 public:
  // Frees any instance and creates a new, empty one that changes files through
  // `ops` (which outlives it).
  static void GlobalInitInstance(IFileOps& ops);
  static void GlobalFreeInstance();
  // Registers the staged native name; does nothing when there is no instance.
  static void GlobalAddChange(const std::string& fileName, TActionUpdate action);
  // Puts the staged files in place (an instance on the real file operations is
  // created when there is none).
  // Raises ENError "Не удалось скопировать файл: <target>" (code -1, logged) when a
  // staged file cannot be renamed to its target, and EOSError when a ".~del" file
  // cannot be made deletable; the caller then rolls back. All ".~del" files are made
  // deletable before the first is deleted, so every failure leaves them all for the
  // rollback; a delete that fails is not reported (the file stays behind).
  static void GlobalCommitChanges();
  // Returns every target to its previous state; never raises for a failed rename.
  static void GlobalRollbackChanges();

 private:
  struct TChange {
    std::string Name;
    TActionUpdate Action;
    std::u32string Folded;  // Name folded for the order, once
  };
  // Sorted without regard to case (ties in byte order); a name already present
  // keeps its first action.
  using TChangeList = std::vector<TChange>;

  explicit TUpdaterTransaction(IFileOps& ops) : FOps(ops) {}
  static TUpdaterTransaction& Instance();
  static void AddSorted(TChangeList& list, const std::string& name, TActionUpdate action);

  void CommitChanges();
  void RollbackChanges();

  IFileOps& FOps;
  TChangeList FChangesList;      // registered staged names
  TChangeList FCommitedChanges;  // targets whose ".~new" file is in place
};

}  // namespace olm
