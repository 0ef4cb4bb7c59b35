#pragma once
// The durable record of an update in progress, so that a crash, a kill or a power
// loss never leaves the client folder half-updated. The journal lives in the
// client folder (whoever runs the updater next finds it) and is gone when the
// update ends, however it ends.
//
// Protocol: the whole plan (every target and what happens to it) is written and
// flushed before the first change to the folder; staging follows; before the
// commit's renames the staged files and folder entries are flushed and "commit" is
// appended; a failure appends "rollback" before undoing. Recovery at the next start
// finishes an update whose commit had begun and rolls back any other, so every
// file is entirely old or entirely new, and removes every staged file the update
// owned (downloads that arrived whole go to the download cache). The plan also
// names the folders that new files need and that were not there yet: a rollback
// removes those of them that are still empty.
//
// Threads: the updater's main thread, under the client folder's lock.

#include <cstdint>
#include <string>
#include <vector>

#include "updater/engine/update_transaction.h"

namespace olm {

class TDownloadCache;
class IFileOps;

// One target of the plan.
struct TJournalEntry {
  // actCopy: new contents staged as target + ".~new" (the file there, if any,
  // moved aside as target + ".~del"); actDelete: the file moved aside.
  TActionUpdate Action = TActionUpdate::actCopy;
  // actCopy: a file of that name existed when the plan was made.
  bool HadPrevious = false;
  // actCopy: the CRC-32 the new contents must have; 0 when none was announced.
  std::uint32_t Crc = 0;
  // Native path relative to the client folder.
  std::string Target;

  bool operator==(const TJournalEntry&) const = default;
};

// What a recovery found and did, for the boot log and the tests.
struct TJournalRecovery {
  bool Found = false;       // a journal was there
  bool RolledForward = false;  // the commit had begun and was finished
  int Entries = 0;
};

class TUpdateJournal {
 public:
  // The journal's file name in the client folder; the inventory never lists it.
  static constexpr const char* kFileName = ".olm-update.journal";

  // Writes and flushes the plan of an update of `clientFolder` (native, any
  // trailing delimiter) whose files change through `ops` (which outlives the
  // journal). Raises EOSError when it cannot be written; nothing in the folder has
  // changed then.
  TUpdateJournal(std::string clientFolder, std::vector<TJournalEntry> plan, IFileOps& ops);
  TUpdateJournal(const TUpdateJournal&) = delete;
  TUpdateJournal& operator=(const TUpdateJournal&) = delete;

  // Flushes the staged files and folder entries to disk, then records that the
  // commit begins. Raises EOSError (the caller then rolls back).
  void BeginCommit();
  // After a successful commit: removes the journal, unless an old file that the
  // commit was to delete is still there (the next start then removes it).
  void Finish();
  // After a failure, once the transaction has rolled back: records the rollback,
  // puts back whatever the transaction could not, keeps whole downloads in `cache`
  // (may be null), removes every staged file of the plan and then the journal.
  // Never raises; when something cannot be undone the journal stays for the next
  // start to retry, and the reason goes to the boot log.
  void Abandon(TDownloadCache* cache) noexcept;

  // Recovers an interrupted update of `clientFolder`, if its journal is there.
  // Raises ENError, touching nothing, when the journal cannot be understood, and
  // when a step of the recovery fails (the journal then stays).
  static TJournalRecovery Recover(const std::string& clientFolder, TDownloadCache* cache,
                                  IFileOps& ops);

  // The journal's text for a plan and the folders it makes (relative, as the
  // targets), and the plan and state read back from a text; public for tests.
  static std::string PlanText(const std::vector<TJournalEntry>& plan,
                              const std::vector<std::string>& newFolders = {});
  struct TParsed {
    std::vector<TJournalEntry> Plan;
    std::vector<std::string> NewFolders;
    bool Committing = false;  // the last state line is "commit"
  };
  // Raises ENError for a text that is not a whole journal of this version.
  static TParsed Parse(const std::string& text, const std::string& fileName);

 private:
  std::string Path() const;
  // The folders above the new files that do not exist yet, relative.
  std::vector<std::string> MissingFolders() const;

  std::string FClientFolder;  // without a trailing delimiter
  std::vector<TJournalEntry> FPlan;
  IFileOps& FOps;
  std::vector<std::string> FNewFolders;  // made from FPlan and FOps
};

}  // namespace olm
