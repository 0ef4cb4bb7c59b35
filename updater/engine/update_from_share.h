#pragma once
// The update from a shared folder: the reference copy of the client lies in a
// folder (usually on a network share); files that differ from it in size or time
// are copied, files it lacks under the same masks are removed, all through the
// update transaction.
//
// Threads: main thread only. Created for one update and released afterwards.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "updater/engine/update_engine.h"

namespace olm {

struct TJournalEntry;
class TClientPathResolver;

class TUpdateFromShare : public TUpdateEngine {
 public:
  // `updatePath` is passed through NormalizePath. `exShare` tells that the folder
  // came from the extended list; the engine does not act on it.
  TUpdateFromShare(const TUpdateContext& context, const std::string& updatePath, bool exShare);
  ~TUpdateFromShare() override;

  // Compares the default resources with the shared folder; copies and moves
  // nothing. Raises the same folder errors as DoUpdate.
  bool NeedsUpdate() override;
  // Raises ENError (code -1, logged) "Указанный путь: <folder> не доступен. ",
  // "Папка: <folder> не содержит необходимых файлов." (no "corelink.dll" there, or
  // no file under the masks) or "Не удалось обновить файл: <name>"; every failure
  // is rolled back first.
  void DoUpdate(const std::vector<std::string>& names) override;
  // "/UPDATESHAREPATH:<folder>", quoted as one argument when the folder needs it.
  std::string GetStartParams() override;

  const std::string& UpdatePath() const { return FUpdatePath; }

 private:
  enum class TFileAction { Copy, Delete };
  // Called with the relative name of each file as the inventory writes it
  // ("Reports\a.rpt").
  using TFileProc = std::function<void(TFileAction action, const std::string& relName)>;

  // Compares the shared folder with the client folder for `masks`; calls `proc`
  // for every file to copy, then for every file to remove.
  void CompareFolders(const std::vector<std::string>& masks, const TFileProc& proc);
  struct TWork {
    TFileAction Action;
    std::string RelName;
  };
  std::vector<TJournalEntry> JournalPlan(const std::vector<TWork>& work);
  void UpdateFile(TFileAction action, const std::string& relName);
  void StageCopy(const std::string& relName);
  // The native client path of a relative name, the same for every mention of the
  // name during one update, also after the first has moved the file aside.
  std::string TargetOf(const std::string& relName);

  std::string FUpdatePath;                         // native, without trailing delimiter
  bool FIsUpdate = false;                          // result of the last comparison
  std::map<std::u32string, std::string> FTargets;  // folded relative name -> path
  // Names of the client folder and of the shared folder, for one update.
  std::unique_ptr<TClientPathResolver> FClientPaths;
  std::unique_ptr<TClientPathResolver> FSharePaths;
};

}  // namespace olm
