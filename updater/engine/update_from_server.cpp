#include "updater/engine/update_from_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/crc32.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "common/strings.h"
#include "common/xml_text.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "platform/main_loop.h"
#include "platform/session_end.h"
#include "updater/engine/client_path_resolver.h"
#include "updater/engine/download_cache.h"
#include "updater/engine/file_info.h"
#include "updater/engine/file_mask.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/get_file_ahead.h"
#include "updater/engine/get_file_protocol.h"
#include "updater/engine/files_list.h"
#include "updater/engine/update_journal.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_data.h"
#include "updater/server/nserver_job.h"
#include "updater/server/nserver_task.h"

namespace olm {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdateTitle = "Обновление файлов программы";

// Sends a task text to `server` and returns the answer's text, after the server's
// warnings and hints have been shown and removed.
std::string ExecFilteredText(TNServer& server, const std::string& request) {
  return FilterResultXML(GetNServerTaskIntf(&server, ParseXMLRoot(request))->Exec());
}

// The same, parsed: the answer's root element.
TXMLNode ExecFiltered(TNServer& server, const std::string& request) {
  return ParseXMLRoot(ExecFilteredText(server, request));
}

void CollectFileItems(const TXMLNode& node, std::vector<TXMLNode>& items) {
  for (const TXMLNode& child : ChildElements(node)) {
    if (child.Name() == "FILE") items.push_back(child);
    CollectFileItems(child, items);
  }
}

[[noreturn]] void RefuseServerName(const std::string& name) {
  const std::string text = "Недопустимое имя файла от сервера: " + name;
  WriteBootLog(text);
  throw ENError(text, text, "", -1);
}

// The native path of a server's name in the client folder; names that could lead
// outside it, also through a symbolic link already there, are refused.
std::string ResolveServerName(TClientPathResolver& paths, const std::string& name) {
  CheckServerFileName(name);
  try {
    return paths.Resolve(name);
  } catch (const EArgumentException&) {
    RefuseServerName(name);
  }
}

// The content of a new file is a program when it starts with an ELF header or "#!".
bool IsProgramHead(std::string_view start) {
  return start.starts_with("\x7f" "ELF") || start.starts_with("#!");
}

// The first bytes of the file: those downloaded when known, else read from it.
bool LooksExecutable(const std::string& path, const std::optional<std::string>& head) {
  if (head) return IsProgramHead(*head);
  std::string bytes;
  platform::ReadFileRange(path, 0, 4, bytes);  // unreadable: no head, no program
  return IsProgramHead(bytes);
}

// Permission bits of the staged copy: those of the file it replaces, or execute
// bits (where it can be read) for a new program, so the restarted client can run.
void ApplyPermissions(IFileOps& ops, const std::string& staged, std::optional<fs::perms> replaced,
                      const std::optional<std::string>& head) {
  std::error_code ec;
  if (replaced) {
    ec = ops.SetPermissions(staged, *replaced & fs::perms::all);
  } else if (LooksExecutable(staged, head)) {
    platform::TFileStatus status;
    ec = platform::StatusOf(staged, status);
    const fs::perms current = status.Permissions;
    fs::perms exec = fs::perms::owner_exec;
    if ((current & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
    if ((current & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
    if (!ec) ec = ops.AddPermissionBits(staged, exec);
  }
  if (ec) throw EOSError::FromCode(ec.value(), staged);
}

std::optional<fs::perms> ExistingPermissions(const std::string& path) {
  platform::TFileStatus status;
  if (platform::StatusOf(path, status) || status.Kind != platform::TFileKind::Regular) return std::nullopt;
  return status.Permissions;
}

// The last-write time of a staged file, in the two-second resolution of the file
// date format; times that format cannot hold (before 1980) are not applied.
void ApplyFileTime(IFileOps& ops, const std::string& path, TDateTime time) {
  TDateParts parts = DecodeDateTime(time);
  if (parts.Year < 1980 || parts.Year > 2107) return;
  parts.Second -= parts.Second % 2;
  parts.Millisecond = 0;
  const auto sys = ToSystemTime(EncodeDateTime(parts));
  if (const std::error_code ec = ops.SetFileTime(path, sys))
    throw EOSError::FromCode(ec.value(), path);
}

// `value` as `width` decimal digits, zeros in front (as "%0<width>d" prints it).
void AppendDigits(std::string& text, int value, int width) {
  char digits[4];
  int rest = value;
  for (int i = width - 1; i >= 0; --i, rest /= 10) digits[i] = static_cast<char>('0' + rest % 10);
  // Wider than `width` (no part of a decoded date is): all its digits.
  if (value < 0 || rest != 0) {
    text += std::to_string(value);
    return;
  }
  text.append(digits, static_cast<std::size_t>(width));
}

}  // namespace

// --- wire format ---

std::string ManifestTimeText(TDateTime time) {
  const TDateParts p = DecodeDateTime(time);
  std::string text;
  text.reserve(23);
  AppendDigits(text, p.Year, 4);
  text += '-';
  AppendDigits(text, p.Month, 2);
  text += '-';
  AppendDigits(text, p.Day, 2);
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.Millisecond == 0) return text;
  text += 'T';
  AppendDigits(text, p.Hour, 2);
  text += ':';
  AppendDigits(text, p.Minute, 2);
  text += ':';
  AppendDigits(text, p.Second, 2);
  text += '.';
  AppendDigits(text, p.Millisecond, 3);
  return text;
}

uint32_t ParseAnnouncedCrc(const std::string& text) {
  try {
    return static_cast<uint32_t>(TVariant(text).ToInt64());
  } catch (const EConvertError&) {
    return 0;
  }
}

void CheckServerFileName(const std::string& name) {
  const auto refuse = [&name] { RefuseServerName(name); };
  if (name.empty()) refuse();
  const bool slash0 = name[0] == '\\' || name[0] == '/';
  const bool slash1 = name.size() > 1 && (name[1] == '\\' || name[1] == '/');
  if (name[0] == '/' || (slash0 && slash1)) refuse();  // absolute POSIX, UNC, device
  if (name.find(':') != std::string::npos) refuse();  // drive, stream or device name
  // Any ".." is refused: the client folder's names never need one, and the path
  // resolution below does not accept it either.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    const std::string_view segment(name.data() + start, end - start);
    start = end + 1;
    if (segment == "..") refuse();
  }
}

// --- the engine ---

TUpdateFromServer::TUpdateFromServer(const TUpdateContext& context)
    : TUpdateEngine(context),
      FCache(std::make_unique<TDownloadCache>(TDownloadCache::ForClientFolder(FExePath, Files()))) {}

TUpdateFromServer::~TUpdateFromServer() = default;

TNServer& TUpdateFromServer::Server() const {
  return FUpdateServer ? *FUpdateServer : Context().Server;
}

void TUpdateFromServer::BeginUpdate() {
  WriteBootLog("Update from server...");
  std::unique_ptr<TNServer> updateServer;
  if (!GetUpdateServerConnection(Context().Params, updateServer)) return;
  FUpdateServer = std::move(updateServer);
}

void TUpdateFromServer::EndUpdate() {
  if (!FUpdateServer) return;
  WriteBootLog("Switching back to main server..");
  // Freeing the session closes it; a failing logout must not keep it alive.
  std::unique_ptr<TNServer> updateServer = std::move(FUpdateServer);
  try {
    updateServer->Done();
  } catch (...) {
    updateServer.reset();
    throw;
  }
}

bool TUpdateFromServer::NeedsUpdate() {
  std::vector<TXMLNode> items;
  CollectFileItems(CompareFiles(FResNames), items);
  return !items.empty();
}

std::string TUpdateFromServer::CompareFilesRequest(const std::vector<std::string>& names) const {
  const TXMLNode root = NewXMLRoot("CLIENTUPDATE");
  root.SetAttribute("action", "compare_files");
  const TXMLNode files = root.AppendChild("FILE");
  const std::vector<std::string> masks = GetResourceMasks(names);
  if (!Files().DirectoryExists(FExePath)) {
    const std::string text = "Указанный путь: " + FExePath + " не доступен. ";
    const ENError error(text, text, "", -1);
    LogError(error);
    throw error;
  }
  TFilesList local;
  local.BuildFileList(masks, FExePath);
  local.TakeCRCs();
  for (int i = 0; i < local.Count(); ++i) {
    const TFileInfo* info = local.GetData(i);
    const TXMLNode item = files.AppendChild("FILE");
    item.SetAttribute("NAME", local.Strings(i));
    item.SetAttribute("SIZE", std::to_string(info->Size()));
    item.SetAttribute("TIME", ManifestTimeText(info->FileTime()));
    item.SetAttribute("CRC", std::to_string(info->CRC32()));
  }
  const TXMLNode resources = root.AppendChild("RESOURCE");
  for (const std::string& name : names) resources.AppendChild("RESOURCE").SetAttribute("NAME", name);
  return root.Xml();
}

TXMLNode TUpdateFromServer::CompareFiles(const std::vector<std::string>& names) {
  return ExecFiltered(Server(), CompareFilesRequest(names));
}

std::vector<TUpdateFromServer::TStep> TUpdateFromServer::PlanSteps(
    const std::vector<TXMLNode>& items) const {
  TClientPathResolver paths(FExePath);
  std::vector<TStep> steps;
  for (const TXMLNode& item : items) {
    TStep step;
    const std::string action = item.Pugi().attribute("action").value();
    step.Name = item.Pugi().attribute("NAME").value();
    if (action == "delete") {
      step.Action = TStep::TAction::Delete;
      step.Target = step.Resolved = ResolveServerName(paths, step.Name);
    } else if (action == "copy") {
      step.Action = TStep::TAction::Copy;
      step.Resolved = ResolveServerName(paths, step.Name);
      // The running server-interface library cannot be replaced in place: its new
      // version is stored beside it.
      step.Target = UpperCaseAscii(step.Name) == "\\CORELINK.DLL"
                        ? paths.Resolve("\\_CORELINK.DLL")
                        : step.Resolved;
      step.Crc = ParseAnnouncedCrc(item.Pugi().attribute("CRC").value());
      step.HadPrevious = Files().FileExists(step.Target);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

std::string TUpdateFromServer::RelativeName(const std::string& target) const {
  return target.compare(0, FExePath.size(), FExePath) == 0 ? target.substr(FExePath.size())
                                                            : target;
}

std::vector<TJournalEntry> TUpdateFromServer::JournalPlan(const std::vector<TStep>& steps) const {
  std::vector<TJournalEntry> plan;
  for (const TStep& step : steps) {
    if (step.Action == TStep::TAction::Delete)
      plan.push_back({TActionUpdate::actDelete, true, 0, RelativeName(step.Target)});
    else if (step.Action == TStep::TAction::Copy)
      plan.push_back({TActionUpdate::actCopy, step.HadPrevious, step.Crc, RelativeName(step.Target)});
  }
  return plan;
}

// The files to fetch, in order: a file that the cache or an earlier staged copy
// holds is not sent for ahead.
std::vector<std::string> TUpdateFromServer::DownloadPlan(const std::vector<TStep>& steps) const {
  std::vector<std::string> plan;
  for (const TStep& step : steps)
    if (step.Action == TStep::TAction::Copy &&
        !(step.Crc != 0 && FCache->Has(RelativeName(step.Target), step.Crc)))
      plan.push_back(step.Name);
  return plan;
}

void TUpdateFromServer::DoUpdate(const std::vector<std::string>& names) {
  WriteBootLog("Synchronize...");
  std::vector<TXMLNode> items;
  const TXMLNode answer = CompareFiles(names);
  CollectFileItems(answer, items);
  WriteBootLog("Changed files: " + std::to_string(items.size()));
  if (Context().ProgressAllowed && !items.empty()) {
    ShowProgress(kUpdateTitle, "Процесс обновления..");
    Progress()->SetMax(static_cast<int>(items.size()));
  }
  TUpdateScope scope(*this);
  // Every name is checked before the first change to the folder.
  const std::vector<TStep> steps = PlanSteps(items);
  const std::vector<TJournalEntry> plan = JournalPlan(steps);
  std::unique_ptr<TUpdateJournal> journal;
  if (!plan.empty()) journal = std::make_unique<TUpdateJournal>(FExePath, plan, Files());
  TNServer& server = Server();
  // Plain answers leave the senders only the receiving: two keep this thread busy,
  // and more only add hand-overs (about 7 % more CPU for the same time). Compressed
  // answers keep four, which inflate while the server compresses the next pieces.
  const std::size_t senders = server.ServerCompression() ? 4 : 2;
  // Sent as the task path sends it: the same prepared request on the same session.
  TGetFileAhead ahead(
      DownloadPlan(steps),
      [&server](const std::string& name, int64_t offset) {
        TXMLNode task = ParseXMLRoot(GetFileRequestText(name, offset));
        PrepareTaskForSending(task, true, server.ServerCompression());
        return server.SendProcessJob(task.Xml());
      },
      TGetFileAhead::kDefaultDepth, senders);
  TAnswersAheadScope aheadScope(server, &ahead);
  TUpdaterTransaction::GlobalInitInstance(Files());
  try {
    std::string status;
    for (const TStep& step : steps) {
      if (step.Action == TStep::TAction::Delete) {
        MoveAside(step.Target);
        status = "Удаляется файл: " + step.Name;
      } else if (step.Action == TStep::TAction::Copy) {
        DownloadFile(step, ahead);
        status = "Копируется файл: " + step.Name;
      }
      if (Progress()) Progress()->SetStatus(status);
    }
    if (journal) journal->BeginCommit();
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    if (journal) journal->Abandon(FCache.get());
    throw;
  }
  if (journal) journal->Finish();
}

void TUpdateFromServer::DownloadFile(const TStep& step, TGetFileAhead& ahead) {
  const std::string& name = step.Name;
  const std::string& target = step.Resolved;
  WriteBootLog("Копируется файл: " + target);
  IFileOps& ops = Files();
  MakeFolderOf(target, name);

  const std::string& localTarget = step.Target;
  // The permissions of the file replaced, read from it where it lies aside.
  const std::optional<fs::perms> replaced =
      MoveAside(localTarget) ? ExistingPermissions(localTarget + kDelSuffix) : std::nullopt;

  const std::string staged = localTarget + kNewSuffix;
  const uint32_t expectedCrc = step.Crc;
  const bool stagedBefore = expectedCrc != 0 && ops.FileExists(staged);
  const bool reuse = expectedCrc != 0 &&
                     (stagedBefore ? FileCRC32(fs::path(staged)) == expectedCrc
                                   : FCache->Take(RelativeName(localTarget), expectedCrc, staged));
  std::optional<std::string> head;  // the first bytes, when they came in just now
  if (reuse) {
    WriteBootLog("Taken from an earlier download: " + name);
  } else {
    ahead.BeginFile(name);
    const TFetched fetched = FetchPieces(name, staged);
    // The CRC of the bytes as they were written: the file is not read back.
    if (expectedCrc != 0 && fetched.Crc != expectedCrc)
      RaiseLogged("Контрольная сумма полученного файла не совпадает: " + name);
    ApplyFileTime(ops, staged, fetched.Time);
    head = fetched.Head;
  }
  ApplyPermissions(ops, staged, replaced, head);
  TUpdaterTransaction::GlobalAddChange(staged, TActionUpdate::actCopy);
}

// A full disk first gives up the download cache, then the piece is written again.
void TUpdateFromServer::WritePiece(IWriteFile& file, std::string_view bytes, int64_t offset,
                                   const std::string& name, const std::string& staged) {
  std::error_code ec = file.WriteAt(bytes, static_cast<uint64_t>(offset));
  if (ec == std::errc::no_space_on_device) {
    FCache->Clear();
    ec = file.WriteAt(bytes, static_cast<uint64_t>(offset));
  }
  if (ec) RaiseFileFailed(name, staged, ec);
}

TUpdateFromServer::TFetched TUpdateFromServer::FetchPieces(const std::string& name,
                                                          const std::string& staged) {
  IFileOps& ops = Files();
  std::unique_ptr<IWriteFile> out;
  if (const std::error_code ec = ops.CreateFile(staged, out)) RaiseFileFailed(name, staged, ec);
  int64_t offset = 0;
  TFetched fetched;
  for (bool finished = false; !finished;) {
    const TGetFilePiece piece =
        ReadGetFileAnswerText(ExecFilteredText(Server(), GetFileRequestText(name, offset)), name);
    const std::string& bytes = piece.Bytes;
    if (!bytes.empty()) {
      if (fetched.Head.size() < kHeadSize)
        fetched.Head += bytes.substr(0, kHeadSize - fetched.Head.size());
      WritePiece(*out, bytes, offset, name, staged);
      fetched.Crc = Crc32(bytes, fetched.Crc);
      if (Progress()) Progress()->AddBytes(bytes.size());
    }
    finished = piece.Finished;
    fetched.Time = piece.Time;
    Context().UI.ProcessMessages();
    // The user's session is ending: stop here; the update is rolled back.
    if (platform::SessionEndSignalled() || platform::MainLoop().QuitRequested()) throw EAbort();
    offset += static_cast<int64_t>(bytes.size());
  }
  if (const std::error_code ec = out->Close()) RaiseFileFailed(name, staged, ec);
  // The staged file was made empty and written from its start without a gap: its
  // size is the offset already, and there is nothing to cut.
  return fetched;
}

}  // namespace olm
