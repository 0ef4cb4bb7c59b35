#pragma once
// The CORBA transport of the server session: every server call goes through the
// objects of the server-interface library "corelink.dll" (corelink_lib.h), which
// the class registry creates: an ORB provider and three services bound to CORBA
// object references. Task payloads travel as bytes in the "gzipv2" framing
// (payload.h), as over HTTP.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/ini_file.h"
#include "platform/com.h"
#include "updater/server/corba/class_registry.h"
#include "updater/server/connection/connection_params.h"
#include "contracts/corelink_lib.h"
#include "updater/server/connection/server_connection.h"

namespace olm {

inline constexpr char kCorbaConnectionMode[] = "CORBA";
// The library that Connect registers when its classes are not registered yet.
inline constexpr char kCoreLinkFileName[] = "CoreLink.dll";
// Formatted with the connection file's name.
inline constexpr char kNoCorbaParamsFormat[] = "В ini-файле '%s' не найдены параметры соединения к серверу";
inline constexpr char kNoTransactEngineExText[] = "Ошибка получения интерфейса ITransactEngineEx";
// The object keys of the services at a server address.
inline constexpr char kSessionProviderObject[] = "SessionProvider";
inline constexpr char kDataSetProviderObject[] = "DataSetProvider";
inline constexpr char kTransactEngineObject[] = "TransactEngine";

// The keys of the connection file's CORBA section, as they stand.
struct TCorbaConnectionSettings {
  std::string SessionProvider;
  std::string DataSetProvider;
  std::string TransactEngine;
  std::string Server;  // addresses ("host:port") separated by ";"
  std::string UseSSL;
  std::string SSLProvider;  // "library.class" of the SSL certificate provider

  static TCorbaConnectionSettings FromIniFile(const TIniFile& iniFile);
  static TCorbaConnectionSettings FromParams(const TConnectionParams& params);
};

// The references of one service: "corbaloc:iiop:1.2@" + address + "/" + object
// for every address of `server` (split at ";" and blanks), joined with ";".
std::string CorbaReferences(const std::string& server, const std::string& objectName);

// The file named `name` in `folder`, the name matched without regard to case (the
// client folder is addressed as on Windows); the exact name first.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder, const std::string& name);

// Where the transport finds its library; the defaults serve the program.
struct TCorbaEnvironment {
  TClassRegistry* Registry = nullptr;    // null: ClassRegistry()
  std::filesystem::path ProgramFolder;   // empty: the program's folder
};

// Thread-safe: the main thread connects and disconnects, job threads call the
// task operations meanwhile. The objects are taken under a lock and called
// outside it; Disconnect waits for no call (a call in flight keeps its objects).
class TCorbaIntf final : public INServerConnection {
 public:
  // From the process-wide merged connection parameters; errors name IniFileName.
  TCorbaIntf();
  // From section CORBA of `iniFile`; errors name its file.
  explicit TCorbaIntf(const TIniFile& iniFile, TCorbaEnvironment environment = {});
  // From merged parameters read from the file `iniFileName`.
  TCorbaIntf(const TConnectionParams& params, const std::string& iniFileName,
             TCorbaEnvironment environment = {});
  // Explicit references, without SSL.
  TCorbaIntf(std::string sessionProviderLocation, std::string dataSetProviderLocation,
             std::string transactEngineLocation, TCorbaEnvironment environment = {});
  // Raises kNoCorbaParamsFormat (with `iniFileName`) when a reference stays empty.
  TCorbaIntf(const TCorbaConnectionSettings& settings, const std::string& iniFileName,
             TCorbaEnvironment environment = {});
  ~TCorbaIntf() override;

  std::string GetConnectionMode() override { return kCorbaConnectionMode; }
  void Connect(const std::string& userName, bool certificateLogin) override;
  void Disconnect() override;
  void SetSessionID(int64_t sessionID) override;
  void PrepareClose() override;
  std::string ProcessJob(const std::string& task, bool clientCompression) override;
  int32_t StartJob(const std::string& task) override;
  bool CancelJob(int32_t jobID) override;
  TVariant GetJobStatus(int32_t jobID) override;
  std::string FetchJob(int32_t jobID) override;
  TVariant GetMetadata(const std::string& providerName) override;

  const std::string& SessionProviderLocation() const { return FSessionProviderLocation; }
  const std::string& DataSetProviderLocation() const { return FDataSetProviderLocation; }
  const std::string& TransactEngineLocation() const { return FTransactEngineLocation; }
  const std::string& SSLCertificateProviderName() const { return FSSLCertificateProviderName; }
  bool UseSSL() const { return FUseSSL; }
  bool Connected() const;

 private:
  TClassRegistry& Registry() const;
  // Registers the library of the program folder when the ORB class is unknown.
  void EnsureLibrary();
  template <class T>
  platform::TComPtr<T> Create(const platform::TGUID& classId);
  void SetUpSSL(const platform::TComPtr<corelink::IORBProvider>& orb, const std::string& userName);
  void BindService(const platform::TComPtr<corelink::IService>& service, const std::string& location,
                   bool withRetryCount);
  // The engine taken under the lock; raises when not connected.
  platform::TComPtr<corelink::ITransactEngine> Engine() const;
  platform::TComPtr<corelink::ITransactEngineEx> EngineEx() const;
  // The session identifier on the services that exist, in the fixed order.
  void SendSessionID(std::int32_t sessionID);
  // Copies and frees a byte answer, then reads its framing.
  static std::string TakeAnswer(std::int32_t length, std::uint8_t* buffer);

  std::string FSessionProviderLocation;
  std::string FDataSetProviderLocation;
  std::string FTransactEngineLocation;
  std::string FSSLCertificateProviderName;
  bool FUseSSL = false;
  TCorbaEnvironment FEnvironment;

  mutable std::mutex FLock;  // guards the four objects
  platform::TComPtr<corelink::IORBProvider> FOrb;
  platform::TComPtr<corelink::ISessionProvider> FSessionProvider;
  platform::TComPtr<corelink::IDataSetProvider> FDataSetProvider;
  platform::TComPtr<corelink::ITransactEngine> FTransactEngine;
};

// Raises for a failure code of a call on `source`: a lost connection (E_ABORT)
// as the ENError of an unreachable server (code E_ABORT_CODE), any other code as
// EOleSysError with the library's text of the failure when it gives one.
void CorbaCheck(platform::THResult code, platform::IUnknown* source);

// A variant of the library as a variant of ours (arrays recursively).
TVariant FromComVariant(const corelink::TComVariant& value);

}  // namespace olm
