/*
 * Gives the engines their shared groundwork. Construction parses the resource list once;
 * GetResourceMasks later turns resource names into the file masks a derived engine compares.
 * During an update, MakeFolderOf and MoveAside prepare the place of each file, and MoveAside
 * registers the renamed file with the global transaction, which TUpdateFromServer creates
 * beforehand and TUpdateScope frees. The static functions need no engine: they find a shared
 * folder, start the updater, load parameters and open the update server's session.
 */
#include "updater/engine/update_engine.h"

#include <chrono>
#include <system_error>

#include "common/boot_log.h"
#include "common/command_line.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "common/strings.h"
#include "common/xml_dom.h"
#include "common/xml_text.h"
#include "platform/exception.h"
#include "platform/process.h"
#include "platform/session_end.h"
#include "updater/engine/file_name_case.h"
#include "updater/engine/file_ops.h"
#include "updater/engine/update_transaction.h"
#include "updater/engine/updater_params.h"
#include "updater/server/nserver.h"
#include "updater/server/nserver_data.h"
#include "updater/server/nserver_task.h"

namespace olm {

namespace {

constexpr const char* kResource = "RESOURCE";
constexpr const char* kUpdaterProgram = "updater";
constexpr int kRenameAttempts = 3;
constexpr int kMessagePassesAfterWait = 101;

// Runs of delimiters shown as one, as a path joined from pieces may carry a double.
std::string CollapseDelimiters(const std::string& path) {
  std::string result;
  // A delimiter is dropped only when the last character kept is one too: with "/" as delimiter,
  // "/a//b" gives "/a/b".
  for (const char c : path)
    if (c != kPathDelim || result.empty() || result.back() != kPathDelim) result += c;
  return result;
}

bool IsOneOf(const std::string& name, const std::vector<std::string>& names) {
  for (const std::string& candidate : names)
    if (SameText(name, candidate)) return true;
  return false;
}

// Masks are matched by the file-name fold, unlike resource names, which IsOneOf matches with
// SameText.
bool ContainsFileName(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& entry : list)
    if (SameFileName(entry, name)) return true;
  return false;
}

// A file held open elsewhere may be released a moment later; the user interface
// stays alive meanwhile.
void WaitBeforeRetry(ui::IUserInterface& ui, int attempt) {
  ui.Delay(std::chrono::milliseconds(500 * attempt));
  for (int i = 0; i < kMessagePassesAfterWait; ++i) ui.ProcessMessages();
  // The wait ends early when the session ends; so do the retries.
  if (platform::SessionEndSignalled()) throw EAbort();
}

}  // namespace

TUpdateEngine::TUpdateEngine(const TUpdateContext& context)
    : FContext(context), FExePath(ClientFolderText(context.ClientFolder)) {
  const TUpdaterParams& params = context.Params;
  // The DOM parse comes first, so that malformed text is reported with the
  // parser's own reason rather than as a missing root.
  LoadDOMElement(params.ResData(), true);
  FResData = params.GetResData();
  // Works on the root stored just above, so the two assignments must keep this order.
  FResNames = TUpdaterParams::GetResNames(FResData, true);
}

std::string TUpdateEngine::LookupPath(const TUpdateContext& context, const std::string& pathes,
                                      bool raiseException) {
  ui::TBusyCursor busy(context.UI);
  // The normalized form serves only the check. With only /b existing, " /a ; ; /b " skips the
  // blank entry and returns "/b".
  for (const std::string& entry : SplitDelimited(pathes, ';')) {
    std::string path = Trim(entry);
    if (!path.empty() && context.Files.DirectoryExists(NormalizePath(path))) return path;
  }
  const std::string text = "Ни один путь из списка " + pathes + " не доступен. ";
  WriteBootLog(text);
  if (raiseException) throw ENError(text, text, "", -1);
  return {};
}

void TUpdateEngine::StartUpdater(const TUpdateContext& context, bool interactive,
                                 const std::string& engineParams) {
  // For process 4711 and a non-interactive start the line reads: own switches, /ROOTPROCESS:4711,
  // /UPDATEMODE, engineParams. The last piece is added as it stands, so any quoting it needs must
  // already be in it.
  std::string line;
  AppendWithSeparator(line, context.CommandLine.SwitchLine(), " ");
  AppendWithSeparator(line, "/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()), " ");
  if (!interactive) AppendWithSeparator(line, "/UPDATEMODE", " ");
  AppendWithSeparator(line, engineParams, " ");
  platform::StartDetached(ClientFolderText(context.ClientFolder) + kUpdaterProgram, line);
}

std::vector<std::string> TUpdateEngine::GetResourceMasks(
    const std::vector<std::string>& names) const {
  std::vector<std::string> masks;
  // The container and the entries in it are both named RESOURCE; an entry's masks are the PATH
  // attributes of the children of its ITEM element.
  const TXMLNode container = GetRequiredChild(FResData, kResource);
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string name;
    if (resource.Name() != kResource || !GetAttrStr(resource, "NAME", name) ||
        !IsOneOf(name, names))
      continue;
    // Reached only for a requested resource, so a missing ITEM in another one raises nothing. Of
    // "*.dll" and "*.DLL" the first spelling met is kept.
    for (const TXMLNode& item : ChildElements(GetRequiredChild(resource, "ITEM"))) {
      std::string mask;
      if (GetAttrStr(item, "PATH", mask) && !mask.empty() && !ContainsFileName(masks, mask))
        masks.push_back(mask);
    }
  }
  return masks;
}

bool TUpdateEngine::MoveAside(const std::string& fileName) {
  IFileOps& ops = Files();
  if (!ops.FileExists(fileName)) return false;
  const std::string staged = fileName + kDelSuffix;
  if (ops.FileExists(staged)) {
    if (const std::error_code ec = ops.ResetAttributes(staged))
      throw EOSError::FromCode(ec.value(), "\r" + staged);
    ops.DeleteFile(staged);  // one that stays makes the renames below fail and report
  }
  bool moved = false;
  for (int attempt = 1; attempt <= kRenameAttempts && !moved; ++attempt) {
    // RenameFile's result tests true on failure, hence the negation.
    moved = !ops.RenameFile(fileName, staged);
    // The last failure is followed by a wait too, so a file that stays locked takes at least 500 +
    // 1000 + 1500 = 3000 ms before the error. An ending session leaves here with EAbort, before
    // anything is registered.
    if (!moved) WaitBeforeRetry(FContext.UI, attempt);
  }
  if (!moved) RaiseLogged("Не удалось обновить файл: " + CollapseDelimiters(fileName));
  // Registered only after the rename has succeeded, so the transaction never lists a file that was
  // not moved.
  TUpdaterTransaction::GlobalAddChange(staged, TActionUpdate::actDelete);
  return true;
}

void TUpdateEngine::ShowProgress(const std::string& title, const std::string& status) {
  // Assignment alone would open the new window before freeing the old one.
  FProgress.reset();  // never two windows at a time
  FProgress = FContext.UI.ShowProgress(title, status);
  FContext.UI.ProcessMessages();  // let it paint before the work starts
}

void TUpdateEngine::MakeFolderOf(const std::string& fileName, const std::string& name) {
  const std::string folder = ParentFolder(fileName);
  // Only the latest folder is remembered: files in a, a, b, a lead to three ForceDirectories
  // calls.
  if (folder == FLastFolderMade) return;
  if (const std::error_code ec = Files().ForceDirectories(folder)) RaiseFileFailed(name, folder, ec);
  // Set after success only, so a folder that could not be made is tried again.
  FLastFolderMade = folder;
}

// TUpdateFromServer opens the scope before it creates the transaction, so this also runs when
// planning fails and no transaction was set up. The folder is forgotten because it may be gone by
// the next update.
TUpdateEngine::TUpdateScope::~TUpdateScope() {
  TUpdaterTransaction::GlobalFreeInstance();
  FEngine.CloseProgress();
  FEngine.FLastFolderMade.clear();
}

void TUpdateEngine::LoadParamsFromServer(TNServer& server, TUpdaterParams& params) {
  const INServerTaskPtr task =
      GetNServerTaskIntf(&server, kTaskProc, "CLIENTUPDATE", "get_resource_description");
  const TXMLNode root = ParseXMLRoot(FilterResultXML(task->Exec()));
  std::string value;
  // Here and below, an absent or empty attribute leaves the stored parameter as it was.
  if (GetNonEmptyAttr(root, "client_resource_description", value))
    params.SetResData(DecodeLineBreaks(value, true));
  if (GetNonEmptyAttr(root, "client_update_type_default", value)) {
    // The conversion may throw; the flag below is then not set, so it never marks a kind that was
    // not read.
    params.SetServerUpdateKind(static_cast<int>(TVariant(value).ToInt()));
    params.SetTakedServer(true);
  }
  if (GetNonEmptyAttr(root, "client_share_folder", value)) params.SetPath(value);
  if (GetNonEmptyAttr(root, "client_pathes_list", value)) params.SetExPathes(value);
  if (GetNonEmptyAttr(root, "update_server_ini", value)) params.SetConnectionIni(value);

  std::string updaterParams;
  // This child's text is itself an XML document and is parsed separately. Its "ini" value is
  // stored last and so replaces one from update_server_ini.
  if (GetChildValueStr(root, "client_updater_params", updaterParams) && !updaterParams.empty()) {
    std::string ini;
    if (GetChildValueStr(ParseXMLRoot(updaterParams), "ini", ini) && !ini.empty())
      params.SetConnectionIni(ini);
  }
}

bool TUpdateEngine::GetUpdateServerConnection(const TUpdaterParams& params,
                                              std::unique_ptr<TNServer>& server) {
  // Dropped first, so that after false or an error the caller does not hold an earlier session.
  server.reset();
  if (params.ConnectionIni().empty()) return false;
  WriteBootLog("Switching to update server..");
  auto candidate = std::make_unique<TNServer>();
  {
    // The ini object lives only for Init and is freed before the connection opens.
    const std::unique_ptr<TIniFile> ini = params.CreateConnectionIniFile();
    candidate->Init(ini.get());
  }
  WriteBootLog("Open connection...");
  candidate->OpenNoBody();
  // Handed over only once open; an exception before this frees the candidate.
  server = std::move(candidate);
  return true;
}

void TUpdateEngine::RaiseFileFailed(const std::string& name, const std::string& path,
                                    const std::error_code& error) {
  WriteBootLog(path + ": " + error.message());
  RaiseLogged("Не удалось обновить файл: " + name);
}

void TUpdateEngine::RaiseLogged(const std::string& text) {
  // Logged before the throw, so the text is kept even if a caller swallows the error.
  WriteBootLog(text);
  // The text carries paths: it is not read for message markers.
  throw ENError(text, text, "", -1);
}

}  // namespace olm
