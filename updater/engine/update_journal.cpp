#include "updater/engine/update_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/boot_log.h"
#include "common/crc32.h"
#include "common/errors.h"
#include "platform/durable_file.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "updater/engine/download_cache.h"
#include "updater/engine/file_ops.h"

namespace olm {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "olm-update-journal 1";
constexpr const char* kEnd = "end";
constexpr const char* kCommit = "commit";
constexpr const char* kRollback = "rollback";
constexpr const char* kFolder = "folder";

// Control bytes and "%" as %XX, so that every name is one token at the end of a line.
std::string EscapeName(const std::string& name) {
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool UnescapeName(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    name += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// A target must stay inside the client folder: relative, without "..".
bool IsInsideName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  std::istringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "..") return false;
  return true;
}

bool ParseUnsigned(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= limit;
}

bool ParseEntry(const std::string& line, TJournalEntry& entry) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  std::string rest;
  if (kind == "copy") {
    std::string had, crc;
    in >> had >> crc;
    std::uint64_t crcValue = 0;
    if ((had != "0" && had != "1") || !ParseUnsigned(crc, 0xFFFFFFFFull, crcValue)) return false;
    entry.Action = TActionUpdate::actCopy;
    entry.HadPrevious = had == "1";
    entry.Crc = static_cast<std::uint32_t>(crcValue);
  } else if (kind == "delete") {
    entry.Action = TActionUpdate::actDelete;
    entry.HadPrevious = true;
  } else {
    return false;
  }
  if (in.get() != ' ') return false;
  std::getline(in, rest);
  return UnescapeName(rest, entry.Target) && IsInsideName(entry.Target);
}

// "folder NAME": a folder the update makes.
bool ParseFolder(const std::string& line, std::string& folder) {
  const std::string prefix = std::string(kFolder) + " ";
  return line.starts_with(prefix) && UnescapeName(line.substr(prefix.size()), folder) && IsInsideName(folder);
}

[[noreturn]] void RaiseLogged(const std::string& text) {
  const ENError error(text, text, "", -1);
  LogError(error);
  throw error;
}

std::string ReadWhole(const std::string& path) {
  platform::TFileHandle file;
  std::string text;
  std::error_code ec = platform::OpenForReading(path, file);
  char block[64 * 1024];
  std::size_t got = 0;
  while (!ec && !(ec = platform::ReadSome(file, block, sizeof block, got)) && got > 0) text.append(block, got);
  if (ec) throw EOSError::FromCode(ec.value(), "\r" + path);
  return text;
}

// The steps shared by the in-process failure path and the recovery at start.
// Each tells whether every operation it tried succeeded; what cannot be told
// apart safely is left as it is and logged.
class TJournalReplay {
 public:
  TJournalReplay(const std::string& clientFolder, const std::vector<TJournalEntry>& plan,
                 IFileOps& ops)
      : FFolder(clientFolder), FPlan(plan), FOps(ops) {}

  // Every file back to its state before the update.
  bool RollBack() {
    for (const TJournalEntry& entry : FPlan) {
      const std::string target = Abs(entry);
      const std::string aside = target + kDelSuffix;
      const std::string staged = target + kNewSuffix;
      if (entry.Action == TActionUpdate::actDelete || entry.HadPrevious) {
        if (!Exists(aside)) continue;  // never moved aside, or moved back already
        if (Exists(target)) {
          // The new contents were committed: they go back to their staged name.
          if (entry.Action == TActionUpdate::actDelete || Exists(staged)) {
            Anomaly(target);
            continue;
          }
          Step(FOps.RenameFile(target, staged));
        }
        Step(FOps.RenameFile(aside, target));
      } else if (Exists(target) && !Exists(staged)) {
        Step(FOps.RenameFile(target, staged));  // a new file that was committed
      }
    }
    return FOk;
  }

  // Every staged file in place and every old file gone.
  bool RollForward() {
    for (const TJournalEntry& entry : FPlan) {
      if (entry.Action != TActionUpdate::actCopy) continue;
      const std::string target = Abs(entry);
      const std::string staged = target + kNewSuffix;
      if (!Exists(staged)) continue;
      if (Exists(target)) {
        Anomaly(target);
        continue;
      }
      Step(FOps.RenameFile(staged, target));
    }
    for (const TJournalEntry& entry : FPlan) {
      const std::string aside = Abs(entry) + kDelSuffix;
      if ((entry.Action == TActionUpdate::actDelete || entry.HadPrevious) && Exists(aside)) {
        Step(FOps.ResetAttributes(aside));
        Step(FOps.DeleteFile(aside));
      }
    }
    return FOk;
  }

  // The folders the update made and left empty are removed, the deepest first.
  // Best effort: an empty folder that stays harms nothing, so it is only logged.
  void RemoveNewFolders(const std::vector<std::string>& folders) {
    std::vector<std::string> deepestFirst = folders;
    std::sort(deepestFirst.rbegin(), deepestFirst.rend());  // "a/b" sorts after "a"
    for (const std::string& folder : deepestFirst)
      if (const std::error_code ec = FOps.RemoveEmptyFolder(FFolder + "/" + folder))
        WriteBootLog("Rollback: a folder the update made stays: " + FFolder + "/" + folder + " (" +
                     ec.message() + ")");
  }

  // No staged file of the plan stays; a whole download goes to the cache.
  bool RemoveStaged(TDownloadCache* cache) {
    for (const TJournalEntry& entry : FPlan) {
      if (entry.Action != TActionUpdate::actCopy) continue;
      const std::string staged = Abs(entry) + kNewSuffix;
      if (!Exists(staged)) continue;
      if (cache && entry.Crc != 0 && CrcOf(staged) == entry.Crc &&
          cache->Keep(entry.Target, entry.Crc, staged))
        continue;
      Step(FOps.ResetAttributes(staged));
      Step(FOps.DeleteFile(staged));
    }
    return FOk;
  }

 private:
  std::string Abs(const TJournalEntry& entry) const { return FFolder + "/" + entry.Target; }
  bool Exists(const std::string& path) { return FOps.FileExists(path); }
  void Step(std::error_code ec) {
    if (ec) FOk = false;
  }
  static void Anomaly(const std::string& target) {
    WriteBootLog("Recovery: both the current and a staged version exist, left as they are: " +
                 target);
  }
  static std::uint32_t CrcOf(const std::string& path) {
    try {
      return FileCRC32(fs::path(path));
    } catch (const std::exception&) {
      return 0;
    }
  }

  const std::string& FFolder;
  const std::vector<TJournalEntry>& FPlan;
  IFileOps& FOps;
  bool FOk = true;
};

std::string WithoutTrailingDelimiter(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The full paths of the plan's targets, with `suffix` (the staged name's) and only
// those of copies when `copiesOnly`.
std::vector<std::string> PlanFiles(const std::string& folder, const std::vector<TJournalEntry>& plan,
                                   std::string_view suffix, bool copiesOnly) {
  std::vector<std::string> files;
  files.reserve(plan.size());
  for (const TJournalEntry& entry : plan)
    if (!copiesOnly || entry.Action == TActionUpdate::actCopy)
      files.push_back(folder + "/" + entry.Target + std::string(suffix));
  return files;
}

void RemoveJournalFile(IFileOps& ops, const std::string& folder, const std::string& path,
                       const std::vector<TJournalEntry>& plan) {
  // The renames and removals of the commit reach the disk before the record that
  // they were due.
  ops.SyncChanges(folder, PlanFiles(folder, plan, "", false));
  platform::RemoveFile(path);
  platform::SyncFolder(folder);
}

}  // namespace

std::string TUpdateJournal::PlanText(const std::vector<TJournalEntry>& plan,
                                     const std::vector<std::string>& newFolders) {
  std::string text = std::string(kHeader) + "\n";
  for (const TJournalEntry& entry : plan) {
    if (entry.Action == TActionUpdate::actCopy)
      text += std::string("copy ") + (entry.HadPrevious ? "1 " : "0 ") + std::to_string(entry.Crc);
    else
      text += "delete";
    text += " " + EscapeName(entry.Target) + "\n";
  }
  for (const std::string& folder : newFolders) text += std::string(kFolder) + " " + EscapeName(folder) + "\n";
  return text + kEnd + "\n";
}

TUpdateJournal::TParsed TUpdateJournal::Parse(const std::string& text, const std::string& fileName) {
  TParsed parsed;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  const auto refuse = [&](const std::string& why) {
    RaiseLogged("Журнал прерванного обновления не распознан: " + fileName + " (строка " +
                std::to_string(number) + ": " + why + ")");
  };
  bool planDone = false;
  while (std::getline(in, line)) {
    ++number;
    // An append cut short by a crash ends without a line feed: it did not happen.
    if (in.eof() && !text.empty() && text.back() != '\n') break;
    if (number == 1) {
      if (line != kHeader) refuse("неизвестный заголовок");
    } else if (!planDone) {
      if (line == kEnd) {
        planDone = true;
        continue;
      }
      std::string folder;
      if (ParseFolder(line, folder)) {
        parsed.NewFolders.push_back(std::move(folder));
        continue;
      }
      TJournalEntry entry;
      if (!ParseEntry(line, entry)) refuse("неверная запись");
      parsed.Plan.push_back(std::move(entry));
    } else if (line == kCommit) {
      parsed.Committing = true;
    } else if (line == kRollback) {
      parsed.Committing = false;
    } else {
      refuse("неверная отметка состояния");
    }
  }
  if (!planDone) refuse("журнал не завершён");
  return parsed;
}

TUpdateJournal::TUpdateJournal(std::string clientFolder, std::vector<TJournalEntry> plan,
                               IFileOps& ops)
    : FClientFolder(WithoutTrailingDelimiter(std::move(clientFolder))),
      FPlan(std::move(plan)),
      FOps(ops),
      FNewFolders(MissingFolders()) {
  platform::WriteFileDurably(Path(), PlanText(FPlan, FNewFolders));
}

std::string TUpdateJournal::Path() const { return FClientFolder + "/" + kFileName; }

std::vector<std::string> TUpdateJournal::MissingFolders() const {
  std::set<std::string> missing;
  for (const TJournalEntry& entry : FPlan) {
    if (entry.Action != TActionUpdate::actCopy || entry.HadPrevious) continue;
    for (fs::path up = fs::path(entry.Target).parent_path(); !up.empty(); up = up.parent_path()) {
      if (missing.contains(up.native()) || FOps.DirectoryExists(FClientFolder + "/" + up.native())) break;
      missing.insert(up.native());
    }
  }
  return {missing.begin(), missing.end()};
}

void TUpdateJournal::BeginCommit() {
  // The staged files with their folders, and the folders of the files moved aside
  // to be deleted: a journal that says "commit" must never meet, after a power
  // cut, a file to be deleted still under its own name (a file system may keep
  // the commit line and lose an earlier rename that no flush covered).
  std::vector<std::string> staged = PlanFiles(FClientFolder, FPlan, kNewSuffix, true);
  for (const TJournalEntry& entry : FPlan)
    if (entry.Action == TActionUpdate::actDelete) staged.push_back(FClientFolder + "/" + entry.Target + kDelSuffix);
#ifdef OLM_TEST_FAULTS
  // A test build only (CMake option OLM_TEST_FAULTS): the power-loss test's
  // deliberately broken run leaves this flush out.
  const bool skipFlush = std::getenv("OLM_TEST_SKIP_STAGED_FLUSH") != nullptr;
#else
  constexpr bool skipFlush = false;
#endif
  if (const std::error_code ec = skipFlush ? std::error_code() : FOps.SyncChanges(FClientFolder, staged))
    throw EOSError::FromCode(ec.value(), "\r" + FClientFolder);
  platform::AppendDurably(Path(), std::string(kCommit) + "\n");
}

void TUpdateJournal::Finish() {
  // An old file whose removal failed during the commit is tried once more; if it
  // still stays, the journal stays too and the next start removes it.
  if (!TJournalReplay(FClientFolder, FPlan, FOps).RollForward()) {
    WriteBootLog("Some replaced files could not be removed yet; the next start retries: " + Path());
    return;
  }
  RemoveJournalFile(FOps, FClientFolder, Path(), FPlan);
}

void TUpdateJournal::Abandon(TDownloadCache* cache) noexcept {
  try {
    try {
      platform::AppendDurably(Path(), std::string(kRollback) + "\n");
    } catch (const std::exception&) {
      // The rollback goes on: the undo below is what matters now.
    }
    TJournalReplay replay(FClientFolder, FPlan, FOps);
    bool ok = replay.RollBack();
    ok = replay.RemoveStaged(cache) && ok;
    if (!ok) {
      WriteBootLog("The failed update could not be undone completely; the next start retries: " +
                   Path());
      return;
    }
    replay.RemoveNewFolders(FNewFolders);
    RemoveJournalFile(FOps, FClientFolder, Path(), FPlan);
  } catch (const std::exception& e) {
    WriteBootLog(std::string("Rollback: ") + e.what());
  }
}

TJournalRecovery TUpdateJournal::Recover(const std::string& clientFolder, TDownloadCache* cache,
                                         IFileOps& ops) {
  const std::string folder = WithoutTrailingDelimiter(clientFolder);
  const std::string path = folder + "/" + kFileName;
  // A journal still being written: nothing in the folder had changed yet.
  platform::RemoveFile(path + ".tmp");
  if (platform::TFileStatus status; platform::EntryStatusOf(path, status)) return {};
  const TParsed parsed = Parse(ReadWhole(path), path);
  WriteBootLog("Recovering an interrupted update (" + std::to_string(parsed.Plan.size()) +
               " files): " + (parsed.Committing ? "finishing its commit" : "rolling it back"));
  TJournalReplay replay(folder, parsed.Plan, ops);
  bool ok = parsed.Committing ? replay.RollForward() : replay.RollBack();
  ok = replay.RemoveStaged(cache) && ok;
  if (!ok)
    RaiseLogged("Не удалось восстановить папку клиента после прерванного обновления: " + folder);
  if (!parsed.Committing) replay.RemoveNewFolders(parsed.NewFolders);
  RemoveJournalFile(ops, folder, path, parsed.Plan);
  WriteBootLog("Recovery done");
  return {true, parsed.Committing, static_cast<int>(parsed.Plan.size())};
}

}  // namespace olm
