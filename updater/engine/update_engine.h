#pragma once
// The update engines bring the client folder of the update context in step with
// a reference for a set of resources of the resource list. This is
// their interface and the base they share: the resource masks, the staging of a
// removal, the lookup of a reachable shared folder and the progress window.
//
// Threads: main thread only. An engine is created for one update and released by
// its last reference after EndUpdate.

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/xml_node.h"
#include "updater/engine/update_context.h"
#include "updater/ui/ui_port.h"

namespace olm {

class TNServer;

// Used through std::shared_ptr. The controller calls BeginUpdate, then
// GetResourceNames and DoUpdate, and EndUpdate however DoUpdate ends.
class IUpdateEngine {
 public:
  virtual ~IUpdateEngine() = default;

  // Resources that an update covers by default.
  virtual std::vector<std::string> GetResourceNames() = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // True when some file of the default resources differs from the reference.
  // Changes nothing.
  virtual bool NeedsUpdate() = 0;
  // Updates the files of the named resources: all or nothing; on failure every
  // change is rolled back before the error leaves.
  virtual void DoUpdate(const std::vector<std::string>& names) = 0;
  // Switches that hand this engine's reference to a newly started updater.
  virtual std::string GetStartParams() = 0;
};

class TUpdateEngine : public IUpdateEngine {
 public:
  std::vector<std::string> GetResourceNames() override { return FResNames; }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  std::string GetStartParams() override { return {}; }

  // The first entry of the ";"-separated list `pathes` (quoted items allowed) that
  // is an existing folder, trimmed but otherwise as written. When none is, the
  // message "Ни один путь из списка <pathes> не доступен. " goes to the boot log and
  // is raised as ENError (code -1) with `raiseException`; otherwise "" is returned.
  static std::string LookupPath(const TUpdateContext& context, const std::string& pathes,
                                bool raiseException);

  // Starts "updater" from the context's client folder, detached, with its switches,
  // "/ROOTPROCESS:<our pid>", "/UPDATEMODE" unless `interactive`, and
  // `engineParams` (an argument-line piece such as GetStartParams gives). For a
  // client program that embeds the engines; the updater itself never calls it.
  // Raises EOSError when the program cannot be started.
  static void StartUpdater(const TUpdateContext& context, bool interactive,
                           const std::string& engineParams);

  // Loads the resource list, the recommended kind, the shared folders and the
  // update server's settings from the application server's session `server` into
  // `params`. Raises server, XML and conversion errors; values stored before the
  // error stay.
  static void LoadParamsFromServer(TNServer& server, TUpdaterParams& params);
  // Without ConnectionIni: false. Otherwise a new session on the update server (the
  // client's connection file overlaid with ConnectionIni), opened anonymously;
  // when that fails nothing is kept and the error is raised.
  static bool GetUpdateServerConnection(const TUpdaterParams& params,
                                        std::unique_ptr<TNServer>& server);

  // The file masks of the named resources (names compared without regard to case),
  // each mask once (without regard to case), in document order. Raises
  // "XML format error: child node with name "RESOURCE" not found" (or "ITEM")
  // when the resource list lacks a container.
  std::vector<std::string> GetResourceMasks(const std::vector<std::string>& names) const;

  // Stages the removal of the native file `fileName`: renames it to
  // fileName + ".~del" (replacing an older file of that name) and registers that
  // name with the transaction as actDelete. A missing file is left alone. The rename
  // is tried three times with waits of 500, 1000 and 1500 ms that keep the user
  // interface alive; then ENError "Не удалось обновить файл: <fileName>" (code -1,
  // logged) is raised. EOSError when the older ".~del" file cannot be made deletable.
  // True when the file was moved aside.
  bool MoveAside(const std::string& fileName);

 protected:
  // Reads the resource list of the context's parameters. Raises the parser's
  // error ("Error loading XML:...") for malformed text. `context` outlives the
  // engine.
  explicit TUpdateEngine(const TUpdateContext& context);

  const TUpdateContext& Context() const { return FContext; }
  IFileOps& Files() const { return FContext.Files; }

  // The progress window of this engine; at most one, shown only inside DoUpdate.
  void ShowProgress(const std::string& title, const std::string& status);
  ui::IProgressWindow* Progress() const { return FProgress.get(); }
  void CloseProgress() { FProgress.reset(); }

  // Frees the update transaction and closes the progress window however an
  // update ends.
  class TUpdateScope {
   public:
    explicit TUpdateScope(TUpdateEngine& engine) : FEngine(engine) {}
    ~TUpdateScope();
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TUpdateEngine& FEngine;
  };

  // Writes `text` to the boot log and raises it as ENError with code -1.
  [[noreturn]] static void RaiseLogged(const std::string& text);
  // "Не удалось обновить файл: <name>" the same way, after a boot log line with
  // what the system said of the file or folder `path` (a full disk, a denied
  // access), which the message itself does not say.
  [[noreturn]] static void RaiseFileFailed(const std::string& name, const std::string& path,
                                           const std::error_code& error);

  // Makes the folder of the native file `fileName` with its missing parents; a
  // folder made or found for the file before it is taken as it is (the files of
  // one folder follow each other). Raises "Не удалось обновить файл: <name>"
  // (logged) when it cannot be made.
  void MakeFolderOf(const std::string& fileName, const std::string& name);

  const TUpdateContext& FContext;
  std::string FExePath;                // the client folder, trailing delimiter
  TXMLNode FResData;                   // root element of the resource list
  std::vector<std::string> FResNames;  // required resources of that list

 private:
  std::unique_ptr<ui::IProgressWindow> FProgress;
  std::string FLastFolderMade;  // during one update only
};

}  // namespace olm
