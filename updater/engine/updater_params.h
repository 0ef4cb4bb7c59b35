#pragma once
// The updater's parameters: the update kind chosen by the user and the one the
// application server recommends, the shared folders (persisted in the registry
// section "Updater" below RegistryRoot), and, in memory only, the resource list and
// the connection settings of a separate update server. One instance per process.
//
// Threads: main thread only.

#include <memory>
#include <string>
#include <vector>

#include "common/xml_node.h"
#include "updater/settings/params.h"

namespace olm {

class TIniFile;

class TUpdaterParams : public TParams {
 public:
  TUpdaterParams();

  // Creates the process-wide instance and loads it from the registry.
  static void Init();
  // Frees the process-wide instance (program end, tests).
  static void Done();

  // Registry-backed parameters; setters write through at once.
  int _UpdateKind() const;
  void Set_UpdateKind(int value);
  int ServerUpdateKind() const;
  void SetServerUpdateKind(int value);
  int CheckUpdate() const;
  void SetCheckUpdate(int value);
  std::string Path() const;
  void SetPath(const std::string& value);
  std::string ExPathes() const;
  void SetExPathes(const std::string& value);

  // The effective kind: ServerUpdateKind when the server sent a default and the
  // user's choice is 3, else the user's choice.
  int UpdateKind() const;

  const std::string& ResData() const { return FResData; }
  void SetResData(std::string value) { FResData = std::move(value); }
  const std::string& ConnectionIni() const { return FConnectionIni; }
  void SetConnectionIni(std::string value) { FConnectionIni = std::move(value); }
  bool isTakedServer() const { return FTakedServer; }
  void SetTakedServer(bool value) { FTakedServer = value; }

  // The resource list's root element; raises for text without a root element.
  TXMLNode GetResData() const;
  // "NAME" of the resource items whose "REQUIRED" is exactly "1", in document order.
  static std::vector<std::string> GetResNames(const TXMLNode& data, bool requiredOnly);
  // The client's connection file overlaid with ConnectionIni, in memory only.
  std::unique_ptr<TIniFile> CreateConnectionIniFile() const;

  // The built-in resource list for the client program `clientExeName`.
  static std::string BuiltInResourceList(const std::string& clientExeName);

 protected:
  void DeclareDefaults() override;

 private:
  std::string FResData;
  std::string FConnectionIni;
  bool FTakedServer = false;
};

// The process-wide instance; raises when TUpdaterParams::Init has not run.
TUpdaterParams& UpdaterParams();

}  // namespace olm
