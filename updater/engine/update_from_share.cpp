#include "updater/engine/update_from_share.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/strings.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "updater/engine/client_path_resolver.h"
#include "updater/engine/file_info.h"
#include "updater/engine/file_mask.h"
#include "updater/engine/file_name_case.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/files_list.h"
#include "updater/engine/update_journal.h"
#include "updater/engine/update_transaction.h"

namespace olm {

namespace {

// A folder without this file is not a reference copy of the client.
constexpr const char* kCoreLink = "corelink.dll";

}  // namespace

TUpdateFromShare::TUpdateFromShare(const TUpdateContext& context, const std::string& updatePath,
                                   bool /*exShare*/)
    : TUpdateEngine(context),
      FUpdatePath(NormalizePath(updatePath)) {}

TUpdateFromShare::~TUpdateFromShare() = default;

bool TUpdateFromShare::NeedsUpdate() {
  CompareFolders(GetResourceMasks(FResNames),
                 [this](TFileAction, const std::string&) { FIsUpdate = true; });
  return FIsUpdate;
}

void TUpdateFromShare::DoUpdate(const std::vector<std::string>& names) {
  const std::vector<std::string> masks = GetResourceMasks(names);
  if (Context().ProgressAllowed)
    ShowProgress("Обновление файлов программы", "Процесс обновления..");
  FTargets.clear();
  FClientPaths = std::make_unique<TClientPathResolver>(FExePath);
  FSharePaths = std::make_unique<TClientPathResolver>(FUpdatePath);
  TUpdateScope scope(*this);
  std::vector<TWork> work;
  CompareFolders(masks, [&work](TFileAction action, const std::string& relName) {
    work.push_back({action, relName});
  });
  if (platform::SessionEndSignalled()) throw EAbort();  // nothing changed yet
  // The plan is on disk before the first change to the folder.
  const std::vector<TJournalEntry> plan = JournalPlan(work);
  std::unique_ptr<TUpdateJournal> journal;
  if (!plan.empty()) journal = std::make_unique<TUpdateJournal>(FExePath, plan, Files());
  TUpdaterTransaction::GlobalInitInstance(Files());
  try {
    for (const TWork& item : work) UpdateFile(item.Action, item.RelName);
    if (journal) journal->BeginCommit();
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    if (journal) journal->Abandon(nullptr);  // copies from the share are cheap to make again
    throw;
  }
  if (journal) journal->Finish();
}

std::vector<TJournalEntry> TUpdateFromShare::JournalPlan(const std::vector<TWork>& work) {
  std::vector<TJournalEntry> plan;
  for (const TWork& item : work) {
    const std::string target = TargetOf(item.RelName);
    const std::string relative =
        target.compare(0, FExePath.size(), FExePath) == 0 ? target.substr(FExePath.size()) : target;
    if (item.Action == TFileAction::Copy)
      plan.push_back({TActionUpdate::actCopy, Files().FileExists(target), 0, relative});
    else
      plan.push_back({TActionUpdate::actDelete, true, 0, relative});
  }
  return plan;
}

std::string TUpdateFromShare::GetStartParams() {
  // One argument even for a folder with spaces, as the started updater splits its
  // argument line by the same rules.
  return platform::JoinArgumentLine({"/UPDATESHAREPATH:" + FUpdatePath});
}

void TUpdateFromShare::CompareFolders(const std::vector<std::string>& masks,
                                      const TFileProc& proc) {
  if (FUpdatePath.empty()) return;
  FIsUpdate = false;
  IFileOps& ops = Files();
  if (!ops.DirectoryExists(FUpdatePath))
    RaiseLogged("Указанный путь: " + FUpdatePath + " не доступен. ");
  const std::string notReference = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!ops.FileExists(ResolveClientPath(FUpdatePath, kCoreLink))) RaiseLogged(notReference);
  TFilesList shared;
  if (!shared.BuildFileList(masks, FUpdatePath)) RaiseLogged(notReference);
  TFilesList local;
  local.BuildFileList(masks, FExePath);  // the client may have none of the files yet

  // What stays in `local` afterwards is what the shared folder lacks.
  std::vector<std::string> copies;
  for (int i = 0; i < shared.Count(); ++i) {
    const std::string& relName = shared.Strings(i);
    const int match = local.IndexOf(relName);
    if (match < 0 || !shared.GetData(i)->Equals(local.GetData(match))) copies.push_back(relName);
    if (match >= 0) local.Delete(match);
  }
  if (Progress()) Progress()->SetMax(static_cast<int>(copies.size()) + local.Count());
  for (const std::string& relName : copies) proc(TFileAction::Copy, relName);
  for (int i = 0; i < local.Count(); ++i) proc(TFileAction::Delete, local.Strings(i));
}

void TUpdateFromShare::UpdateFile(TFileAction action, const std::string& relName) {
  // The user's session is ending: stop here; the update is rolled back.
  if (platform::SessionEndSignalled()) throw EAbort();
  const bool copy = action == TFileAction::Copy;
  const std::string status = (copy ? "Копируется файл: " : "Удаляется файл: ") + relName;
  if (Progress()) Progress()->SetStatus(status);
  WriteBootLog(status);
  if (copy)
    StageCopy(relName);
  else
    MoveAside(TargetOf(relName));
}

// A name that two masks select is staged twice. The second time the file has gone
// aside already, so a fresh case-insensitive resolution would no longer find it and
// would stage a second file that differs only in case.
std::string TUpdateFromShare::TargetOf(const std::string& relName) {
  const std::u32string key = FoldFileName(relName);
  const auto known = FTargets.find(key);
  if (known != FTargets.end()) return known->second;
  try {
    return FTargets[key] = FClientPaths->Resolve(relName);
  } catch (const EArgumentException&) {
    // A folder of the client that is a link would lead the copy outside it.
    RaiseLogged("Недопустимое имя файла: " + relName);
  }
}

// An identical staged copy (same size and time as the source) left by an earlier
// run, or staged earlier in this run when two masks select the same file, is
// reused: the target is still moved aside and the copy registered, as the server
// update does with a staged copy of the right CRC. So both engines agree and a file
// selected twice is harmless.
void TUpdateFromShare::StageCopy(const std::string& relName) {
  IFileOps& ops = Files();
  const std::string source = FSharePaths->Resolve(relName);
  const std::string target = TargetOf(relName);
  const std::string staged = target + kNewSuffix;
  MakeFolderOf(target, relName);
  const bool reuse = ops.FileExists(staged) && TFileInfo::CompareFilesEquals(source, staged, false);
  // The execute bits of the file replaced, read from it where it lies aside.
  const std::filesystem::perms keptExecute =
      MoveAside(target) ? platform::ExecuteBitsOf(target + kDelSuffix) : std::filesystem::perms::none;
  if (!reuse) {
    if (const std::error_code ec = ops.CopyFile(source, staged)) RaiseFileFailed(relName, staged, ec);
  }
  if (Progress()) {
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(staged, sizeError);
    if (!sizeError) Progress()->AddBytes(size);
  }
  if (keptExecute != std::filesystem::perms::none) {
    if (const std::error_code ec = ops.AddPermissionBits(staged, keptExecute)) RaiseFileFailed(relName, staged, ec);
  }
  TUpdaterTransaction::GlobalAddChange(staged, TActionUpdate::actCopy);
}

}  // namespace olm
