/*
 * Carries tasks, job calls and metadata requests to the application server through objects that a
 * CORBA library supplies. Construction settles the three service addresses; Connect then registers
 * the library if needed, creates and initialises the ORB and binds the services. Later calls copy
 * the pointer they need under FLock and call the library without the lock, so a slow call does not
 * block other threads and a Disconnect cannot free an object in use. Failure codes go through
 * CorbaCheck, which raises them with the library's own text where there is one; byte answers are
 * freed, unpacked and decoded in one place.
 */
#include "updater/server/corba/corba_intf.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "common/app_identity.h"
#include "common/boot_log.h"
#include "common/errors.h"
#include "common/strings.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "updater/server/corba/com_error.h"
#include "updater/server/http/http_connection.h"
#include "updater/server/connection/payload.h"

namespace olm {

namespace fs = std::filesystem;
using platform::TComPtr;
using namespace corelink;

namespace {

constexpr std::string_view kSectionCorba = "CORBA";
constexpr char kNotConnectedText[] = "The CORBA server connection is not established";
constexpr char kReferencePrefix[] = "corbaloc:iiop:1.2@";
// The values that Connect passes, as the library defines them.
constexpr std::int32_t kOrbClientMode = 1;
constexpr std::int32_t kNoTimeout = -1;
constexpr std::int32_t kSSLEveryConnection = -1;
constexpr std::int32_t kNoRetries = 0;

// A library string: copied and freed.
struct TComStrFree {
  void operator()(char* text) const noexcept { platform::TaskMemFree(text); }
};
using TComStr = std::unique_ptr<char, TComStrFree>;

// Takes ownership of `text`: the owner frees it even if the copy throws. A null pointer gives an
// empty string.
std::string TakeString(char* text) {
  const TComStr owner(text);
  return text ? std::string(text) : std::string();
}


// The library's text of the calling thread's last failure, if any.
std::string LastErrorText(platform::IUnknown* source) {
  // Each way of not getting a text returns an empty string, so the caller can fall back on the
  // text of the code. The text belongs to the thread's last failure, so it must be fetched before
  // another call to the library.
  if (source == nullptr) return {};
  TComPtr<ICallErrorText> errors;
  if (platform::Failed(source->QueryInterface(ICallErrorText::IID, errors.PutVoid())) || !errors) return {};
  char* text = nullptr;
  if (platform::Failed(errors->GetLastErrorText(&text))) return {};
  return TakeString(text);
}

std::string FormatNoParams(const std::string& iniFileName) {
  std::string text = kNoCorbaParamsFormat;
  // The format must contain "%s"; without it the search finds nothing and replace throws
  // std::out_of_range.
  text.replace(text.find("%s"), 2, iniFileName);
  return text;
}

}  // namespace

std::optional<fs::path> FindFileNoCase(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // The exact spelling is tried first, so it wins over other spellings in the same folder and
  // usually saves the scan.
  if (fs::is_regular_file(folder / name, ec)) return folder / name;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (SameText(it->path().filename().string(), name) && it->is_regular_file(ec)) return it->path();
  return std::nullopt;
}

// Returns only for a success code. Callers rely on that and use their results without a further
// test.
void CorbaCheck(platform::THResult code, platform::IUnknown* source) {
  if (platform::Succeeded(code)) return;
  std::string text = LastErrorText(source);
  // E_ABORT stands for a lost or unreachable server, so it becomes the ENError with E_ABORT_CODE
  // that the transport interface promises, and it is logged here. Other failures are raised
  // without a log entry.
  if (code == platform::E_ABORT) {
    std::string message = std::string(kNoServerConnectionText) + "\r\r" + (text.empty() ? ComResultText(code) : text);
    ENError error(message, message, std::string(), E_ABORT_CODE);
    LogError(error);
    throw error;
  }
  if (text.empty()) throw EOleSysError::FromCode(code);
  throw EOleSysError(code, std::move(text));
}

// Makes a deep copy, with arrays converted item by item through recursion, so the library's
// variant can be cleared afterwards.
TVariant FromComVariant(const TComVariant& value) {
  switch (value.Type) {
    case TComVarType::Int32: return TVariant(static_cast<int32_t>(value.Integer));
    case TComVarType::Int64: return TVariant(static_cast<int64_t>(value.Integer));
    case TComVarType::Double: return TVariant(value.Real);
    case TComVarType::Bool: return TVariant(value.Integer != 0);
    case TComVarType::String: return TVariant(std::string(value.Text ? value.Text : ""));
    case TComVarType::Array: {
      TVariantArray items;
      // A negative count is raised to 0 here, since as a size_t it would ask for an enormous
      // reserve; the loop then adds nothing. A null item pointer gives an empty array too.
      items.reserve(static_cast<size_t>(std::max(value.Count, 0)));
      for (std::int32_t i = 0; i < value.Count && value.Items; ++i) items.push_back(FromComVariant(value.Items[i]));
      return TVariant(std::move(items));
    }
    case TComVarType::Empty: break;
  }
  return TVariant();
}

// ---------------------------------------------------------------------------

TCorbaConnectionSettings TCorbaConnectionSettings::FromIniFile(const TIniFile& iniFile) {
  // A missing key reads as an empty string, which the constructor takes as "not given". The order
  // of the values must match the one in FromParams below.
  auto read = [&](std::string_view key) { return iniFile.ReadString(kSectionCorba, key, ""); };
  return {read("SessionProvider"), read("DataSetProvider"), read("TransactEngine"),
          read("Server"),          read("UseSSL"),          read("SSLProvider")};
}

TCorbaConnectionSettings TCorbaConnectionSettings::FromParams(const TConnectionParams& params) {
  auto read = [&](std::string_view key) { return params.Value(key); };
  return {read("SessionProvider"), read("DataSetProvider"), read("TransactEngine"),
          read("Server"),          read("UseSSL"),          read("SSLProvider")};
}

std::string CorbaReferences(const std::string& server, const std::string& objectName) {
  std::string references;
  // Empty entries are dropped, so no stray delimiter appears: "a;;b" with the object "X" gives
  // "corbaloc:iiop:1.2@a/X;corbaloc:iiop:1.2@b/X". An empty server text gives an empty result.
  for (const std::string& address : SplitDelimited(server, ';')) {
    if (address.empty()) continue;
    if (!references.empty()) references += ';';
    references += kReferencePrefix + address + "/" + objectName;
  }
  return references;
}

TCorbaIntf::TCorbaIntf() : TCorbaIntf(*ConnectionParams(), AppIdentity().IniFileName) {}

TCorbaIntf::TCorbaIntf(const TIniFile& iniFile, TCorbaEnvironment environment)
    : TCorbaIntf(TCorbaConnectionSettings::FromIniFile(iniFile), iniFile.FileName(), std::move(environment)) {}

TCorbaIntf::TCorbaIntf(const TConnectionParams& params, const std::string& iniFileName,
                       TCorbaEnvironment environment)
    : TCorbaIntf(TCorbaConnectionSettings::FromParams(params), iniFileName, std::move(environment)) {}

// Takes the three locations as they are: unlike the settings constructor below, it neither derives
// nor checks them and reads no SSL settings.
TCorbaIntf::TCorbaIntf(std::string sessionProviderLocation, std::string dataSetProviderLocation,
                       std::string transactEngineLocation, TCorbaEnvironment environment)
    : FSessionProviderLocation(std::move(sessionProviderLocation)),
      FDataSetProviderLocation(std::move(dataSetProviderLocation)),
      FTransactEngineLocation(std::move(transactEngineLocation)),
      FEnvironment(std::move(environment)) {}

TCorbaIntf::TCorbaIntf(const TCorbaConnectionSettings& settings, const std::string& iniFileName,
                       TCorbaEnvironment environment)
    : FSessionProviderLocation(settings.SessionProvider),
      FDataSetProviderLocation(settings.DataSetProvider),
      FTransactEngineLocation(settings.TransactEngine),
      FEnvironment(std::move(environment)) {
  // A location set on its own wins; only an empty one is built from the common server list. The
  // pairs hold pointers, so the assignment reaches the members.
  for (auto [location, object] : {std::pair{&FSessionProviderLocation, kSessionProviderObject},
                                  std::pair{&FDataSetProviderLocation, kDataSetProviderObject},
                                  std::pair{&FTransactEngineLocation, kTransactEngineObject}})
    if (location->empty()) *location = CorbaReferences(settings.Server, object);
  // All three services are needed, so a single location still empty is an error. This happens when
  // neither its own key nor the server list gave an address.
  if (FSessionProviderLocation.empty() || FDataSetProviderLocation.empty() || FTransactEngineLocation.empty()) {
    ENError error(FormatNoParams(iniFileName), -1);
    LogError(error);
    throw error;
  }
  // Only the word "TRUE" switches SSL on; an empty value or "1" leaves it off.
  FUseSSL = SameText(settings.UseSSL, "TRUE");
  FSSLCertificateProviderName = settings.SSLProvider;
}

TCorbaIntf::~TCorbaIntf() = default;

TClassRegistry& TCorbaIntf::Registry() const {
  return FEnvironment.Registry ? *FEnvironment.Registry : ClassRegistry();
}

bool TCorbaIntf::Connected() const {
  std::lock_guard lock(FLock);
  // Tells that the objects exist, not that the server has answered. The data set provider is not
  // part of the test.
  return FTransactEngine && FSessionProvider;
}

void TCorbaIntf::EnsureLibrary() {
  TClassRegistry& registry = Registry();
  // The ORB class stands for the whole library: once it is registered, from whatever file, the
  // program folder is not searched again.
  if (registry.IsRegistered(kORBProviderClassId)) return;
  const fs::path folder = FEnvironment.ProgramFolder.empty() ? platform::ProgramFolder() : FEnvironment.ProgramFolder;
  const std::optional<fs::path> file = FindFileNoCase(folder, kCoreLinkFileName);
  if (!file) {
    ENError error(std::string("Необходимая библиотека \"") + kCoreLinkFileName + "\" не найдена!", -1);
    LogError(error);
    throw error;
  }
  registry.RegisterLibrary(file->string());
}

template <class T>
TComPtr<T> TCorbaIntf::Create(const platform::TGUID& classId) {
  const TComPtr<platform::IUnknown> object = Registry().CreateObject(classId);
  TComPtr<T> result;
  // The query gives `result` a reference of its own, so the object outlives the IUnknown pointer
  // that is released on return.
  OleCheck(object->QueryInterface(T::IID, result.PutVoid()));
  return result;
}

// Must run before the service is used, as it gives the service its address. Connect passes false
// for the session provider, whose retry count is left alone.
void TCorbaIntf::BindService(const TComPtr<IService>& service, const std::string& location, bool withRetryCount) {
  CorbaCheck(service->SetLocation(location.c_str()), service.Get());
  CorbaCheck(service->SetTimeout(kNoTimeout), service.Get());
  if (withRetryCount) CorbaCheck(service->SetRetryCount(kNoRetries), service.Get());
}

// Provider operations 2, 3 (user), 4, 1 (user); then the ORB's SSL mode and the
// four texts in the order of the provider's operations.
void TCorbaIntf::SetUpSSL(const TComPtr<IORBProvider>& orb, const std::string& userName) {
  // The provider is found by its "library.class" name, so its library must be registered before
  // Connect; EnsureLibrary sees only to the library of the ORB.
  const TComPtr<platform::IUnknown> object = Registry().CreateObject(FSSLCertificateProviderName);
  TComPtr<ISSLCertificateProvider> provider;
  OleCheck(object->QueryInterface(ISSLCertificateProvider::IID, provider.PutVoid()));
  char* key = nullptr;
  CorbaCheck(provider->GetPrivateKey(userName.c_str(), &key), provider.Get());
  // Each text is copied and freed before the next call, so a later failure leaks nothing. The ORB
  // is not touched until all four texts are there.
  const std::string privateKey = TakeString(key);
  char* password = nullptr;
  CorbaCheck(provider->GetPrivateKeyPassword(userName.c_str(), &password), provider.Get());
  const std::string keyPassword = TakeString(password);
  char* authorities = nullptr;
  CorbaCheck(provider->GetCACertificates(&authorities), provider.Get());
  const std::string caCertificates = TakeString(authorities);
  char* certificateText = nullptr;
  CorbaCheck(provider->GetCertificate(userName.c_str(), &certificateText), provider.Get());
  const std::string certificate = TakeString(certificateText);

  const TComPtr<IORBSSLSetup> ssl = orb.As<IORBSSLSetup>();
  if (!ssl) throw EOleSysError::FromCode(platform::E_NOINTERFACE);
  CorbaCheck(ssl->SetSSLMode(kSSLEveryConnection), ssl.Get());
  CorbaCheck(ssl->SetCertificate(certificate.c_str()), ssl.Get());
  CorbaCheck(ssl->SetPrivateKey(privateKey.c_str()), ssl.Get());
  CorbaCheck(ssl->SetPrivateKeyPassword(keyPassword.c_str()), ssl.Get());
  CorbaCheck(ssl->SetCACertificates(caCertificates.c_str()), ssl.Get());
}

// The order matters: the library must be registered before a class can be created, and the ORB is
// initialised and given its SSL setup before the first service is created. Each object is stored
// before it is bound, so after a failure part-way Disconnect still finds and releases what was
// made.
void TCorbaIntf::Connect(const std::string& userName, bool certificateLogin) {
  EnsureLibrary();
  const auto orb = Create<IORBProvider>(kORBProviderClassId);
  {
    // Held for the assignment only; the calls to the library below run without the lock.
    std::lock_guard lock(FLock);
    FOrb = orb;
  }
  CorbaCheck(orb->Initialize(kOrbClientMode), orb.Get());
  if (!certificateLogin && FUseSSL) SetUpSSL(orb, userName);

  const auto dataSet = Create<IDataSetProvider>(kDataSetProviderClassId);
  {
    std::lock_guard lock(FLock);
    FDataSetProvider = dataSet;
  }
  BindService(TComPtr<IService>(dataSet.Get()), FDataSetProviderLocation, true);
  const auto engine = Create<ITransactEngine>(kTransactEngineClassId);
  {
    std::lock_guard lock(FLock);
    FTransactEngine = engine;
  }
  BindService(TComPtr<IService>(engine.Get()), FTransactEngineLocation, true);

  {
    std::lock_guard lock(FLock);
    // Dropping the old session provider first makes Connected return false during a repeated
    // Connect, and keeps it false if creating the new one fails.
    FSessionProvider.Reset();
  }
  const auto session = Create<ISessionProvider>(kSessionProviderClassId);
  {
    std::lock_guard lock(FLock);
    FSessionProvider = session;
  }
  BindService(TComPtr<IService>(session.Get()), FSessionProviderLocation, false);
}

void TCorbaIntf::SendSessionID(std::int32_t sessionID) {
  // Copies are taken under the lock and called after it is released; they also keep the objects
  // alive if another thread disconnects meanwhile.
  TComPtr<IService> services[3];
  {
    std::lock_guard lock(FLock);
    services[0] = TComPtr<IService>(FSessionProvider.Get());
    services[1] = TComPtr<IService>(FTransactEngine.Get());
    services[2] = TComPtr<IService>(FDataSetProvider.Get());
  }
  // Services that do not exist are skipped, so this does nothing before Connect. The first failure
  // is raised and the services after it are not told.
  for (const TComPtr<IService>& service : services)
    if (service) CorbaCheck(service->SetSessionID(sessionID), service.Get());
}

void TCorbaIntf::Disconnect() {
  // The objects go whatever the session identifier's calls did.
  struct TRelease {
    TCorbaIntf& Self;
    ~TRelease() {
      std::lock_guard lock(Self.FLock);
      Self.FDataSetProvider.Reset();
      Self.FTransactEngine.Reset();
      Self.FSessionProvider.Reset();
      // The ORB is released last, after the services that were created under it.
      Self.FOrb.Reset();
    }
  } release{*this};
  // SendSessionID takes and frees FLock itself, so the release at the end of the scope can lock
  // again. An error here still reaches the caller, after the objects are gone.
  SendSessionID(0);
}

// For example, 4294967301 (2^32 + 5) is sent as 5, and 4294967295 as -1.
void TCorbaIntf::SetSessionID(int64_t sessionID) {
  // The services carry the low 32 bits of the identifier.
  SendSessionID(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sessionID))));
}

void TCorbaIntf::PrepareClose() {
  // Engine raises an exception when there is no connection, so this must come before Disconnect.
  const TComPtr<ITransactEngine> engine = Engine();
  CorbaCheck(engine->SetRetryCount(kNoRetries), engine.Get());
}

TComPtr<ITransactEngine> TCorbaIntf::Engine() const {
  std::lock_guard lock(FLock);
  if (!FTransactEngine) throw Exception(kNotConnectedText);
  // Returns a counted copy, so the caller's engine stays valid even if Disconnect resets the
  // member during the call.
  return FTransactEngine;
}

TComPtr<ITransactEngineEx> TCorbaIntf::EngineEx() const {
  // The byte-array calls need the extended interface; an engine without it gives a null pointer
  // here, which becomes a logged error.
  const TComPtr<ITransactEngineEx> engineEx = Engine().As<ITransactEngineEx>();
  if (!engineEx) {
    ENError error(kNoTransactEngineExText, -1);
    LogError(error);
    throw error;
  }
  return engineEx;
}

std::string TCorbaIntf::TakeAnswer(std::int32_t length, std::uint8_t* buffer) {
  // Ownership is taken first, so the buffer is freed even when unpacking raises
  // EDecompressionError.
  const std::unique_ptr<std::uint8_t, void (*)(void*)> owner(buffer, platform::TaskMemFree);
  std::string answer;
  if (buffer != nullptr && length > 0) answer.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  // Unpacking must come before decoding: gzip data is not valid UTF-8 (its second byte, 8B, cannot
  // start a character), so decoding first would replace bytes and ruin the member.
  DecompressPayload(answer);
  return DecodeUtf8Answer(std::move(answer));
}

std::string TCorbaIntf::ProcessJob(const std::string& task, bool clientCompression) {
  std::string payload = task;
  // Works in place on the copy, which must live until the call returns. Length still decides: a
  // task of 8192 bytes goes plain, one of 8193 bytes is packed.
  if (clientCompression) CompressPayload(payload);
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  std::int32_t length = 0;
  std::uint8_t* buffer = nullptr;
  const platform::THResult code =
      engine->ProcessJobData(static_cast<std::int32_t>(payload.size()),
                             reinterpret_cast<const std::uint8_t*>(payload.data()), &length, &buffer);
  if (platform::Failed(code)) {
    // A buffer handed out along with a failure code is freed here, because CorbaCheck throws and
    // TakeAnswer is not reached.
    platform::TaskMemFree(buffer);
    CorbaCheck(code, engine.Get());
  }
  return TakeAnswer(length, buffer);
}

std::string TCorbaIntf::FetchJob(int32_t jobID) {
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  std::int32_t length = 0;
  std::uint8_t* buffer = nullptr;
  // The buffer follows the same ownership rule as in ProcessJob: freed here on failure, by
  // TakeAnswer on success.
  const platform::THResult code = engine->FetchJobData(jobID, &length, &buffer);
  if (platform::Failed(code)) {
    platform::TaskMemFree(buffer);
    CorbaCheck(code, engine.Get());
  }
  return TakeAnswer(length, buffer);
}

int32_t TCorbaIntf::StartJob(const std::string& task) {
  const TComPtr<ITransactEngine> engine = Engine();
  std::int32_t jobID = 0;
  // The task goes as a zero-terminated string and uncompressed, so it would end at an embedded
  // zero byte; ProcessJob passes a length instead.
  CorbaCheck(engine->StartJob(task.c_str(), &jobID), engine.Get());
  return jobID;
}

bool TCorbaIntf::CancelJob(int32_t jobID) {
  const TComPtr<ITransactEngine> engine = Engine();
  std::int16_t cancelled = kComFalse;
  CorbaCheck(engine->CancelJob(jobID, &cancelled), engine.Get());
  // Any value other than kComFalse counts as cancelled, so the test does not depend on which
  // non-zero number the library uses for true.
  return cancelled != kComFalse;
}

namespace {

// A library variant, cleared whatever happens.
struct TOwnedComVariant {
  TComVariant Value;
  ~TOwnedComVariant() { ComVariantClear(Value); }
};

}  // namespace

TVariant TCorbaIntf::GetJobStatus(int32_t jobID) {
  const TComPtr<ITransactEngine> engine = Engine();
  // Declared before the call, so whatever the library stored is cleared even if CorbaCheck throws.
  // On success the returned copy is built before the clearing.
  TOwnedComVariant status;
  CorbaCheck(engine->GetJobStatus(jobID, &status.Value), engine.Get());
  return FromComVariant(status.Value);
}

TVariant TCorbaIntf::GetMetadata(const std::string& providerName) {
  TComPtr<IDataSetProvider> provider;
  {
    std::lock_guard lock(FLock);
    // The same copy-then-call pattern as Engine, written out here because the metadata comes from
    // the data set provider.
    provider = FDataSetProvider;
  }
  if (!provider) throw Exception(kNotConnectedText);
  TOwnedComVariant metadata;
  CorbaCheck(provider->GetMetadata(providerName.c_str(), &metadata.Value), provider.Get());
  return FromComVariant(metadata.Value);
}

}  // namespace olm
