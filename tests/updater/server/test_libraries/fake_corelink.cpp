// "fake_corelink.dll": the classes of the server-interface library without any
// network. Every call is written to a log that the test reads and clears through
// the export FakeCoreLinkTakeLog; the test sets answers and failures through
// FakeCoreLinkSet. Objects are counted so that a test sees them all released.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/corelink_lib.h"

namespace olm::test {
namespace {

using namespace corelink;
using platform::E_ABORT;
using platform::E_FAIL;
using platform::S_OK;
using platform::TComObject;
using platform::TGUID;

// Guards gLog and gSettings. It is not recursive, and Log and Setting take it themselves, so
// neither may be called while it is held.
std::mutex gLock;
// Entries have no line end; FakeCoreLinkTakeLog adds it.
std::vector<std::string> gLog;
std::map<std::string, std::string> gSettings;  // see FakeCoreLinkSet
std::atomic<int> gLiveObjects{0};
// The last failure's text. Not thread-local: the tests call from one thread, and a
// thread-local object of a library that is unloaded again trips the leak checker's
// scan at exit.
std::string gLastError;

void Log(std::string line) {
  std::lock_guard lock(gLock);
  gLog.push_back(std::move(line));
}

// A missing setting and an empty one look the same to callers. The value is returned as a copy, so
// it stays valid when another call changes the map.
std::string Setting(const std::string& name) {
  std::lock_guard lock(gLock);
  const auto it = gSettings.find(name);
  return it == gSettings.end() ? std::string() : it->second;
}

// The code that the setting "fail:<operation>" asks for ("abort" or "fail"), or S_OK.
THResult Failure(const std::string& operation) {
  // With "fail:Engine.StartJob" set to "abort", the operation "Engine.StartJob" gives E_ABORT; any
  // other text that is not empty gives E_FAIL. The last error text is written only on a failure
  // and is not cleared by a later success.
  const std::string how = Setting("fail:" + operation);
  if (how.empty()) return S_OK;
  gLastError = "fake failure of " + operation;
  return how == "abort" ? E_ABORT : E_FAIL;
}

// Makes a null argument visible in the log; building a std::string from a null pointer would be
// undefined.
std::string Text(const char* text) { return text ? text : "<null>"; }

// Every fake object counts itself and offers the error text of the thread.
template <class... TInterfaces>
class TFakeObject : public TComObject<TInterfaces..., ICallErrorText> {
 public:
  // Counting in the common base covers every fake class, so none of them has to keep its own
  // count.
  TFakeObject() { ++gLiveObjects; }
  ~TFakeObject() override { --gLiveObjects; }
  THResult GetLastErrorText(char** text) noexcept override {
    *text = ComStrAlloc(gLastError);
    // The text is the library's latest failure, whichever object it came from, and the caller gets
    // its own copy.
    return S_OK;
  }
};

// Operations of IService, logged as "<Name>.<operation>(<argument>)".
template <class TInterface>
class TFakeService : public TFakeObject<TInterface> {
 public:
  // Only the pointer is kept, so the name has to outlive the object; the classes below pass
  // literals.
  explicit TFakeService(const char* name) : FName(name) {}
  THResult GetLocation(char** location) noexcept override {
    *location = ComStrAlloc(FLocation);
    // The getters of this class are neither logged nor open to forced failures, so reading a
    // property leaves no trace in the expected log.
    return S_OK;
  }
  THResult SetLocation(const char* location) noexcept override {
    // The setters store the value before they ask for a failure: with "fail:Session.SetTimeout"
    // the call fails, yet GetTimeout returns the new number. A null location is stored as
    // "<null>".
    FLocation = Text(location);
    return Call("SetLocation", FLocation);
  }
  THResult GetSessionID(std::int32_t* id) noexcept override {
    *id = FSessionID;
    return S_OK;
  }
  THResult SetSessionID(std::int32_t id) noexcept override {
    FSessionID = id;
    return Call("SetSessionID", std::to_string(id));
  }
  THResult GetTimeout(std::int32_t* ms) noexcept override {
    *ms = FTimeout;
    return S_OK;
  }
  THResult SetTimeout(std::int32_t ms) noexcept override {
    FTimeout = ms;
    return Call("SetTimeout", std::to_string(ms));
  }
  THResult GetRetryCount(std::int32_t* count) noexcept override {
    *count = FRetries;
    return S_OK;
  }
  THResult SetRetryCount(std::int32_t count) noexcept override {
    FRetries = count;
    return Call("SetRetryCount", std::to_string(count));
  }

 protected:
  THResult Call(const char* operation, const std::string& argument) {
    // One name serves both as log text and as failure key: Call("StartJob", "<A/>") on the engine
    // logs "Engine.StartJob(<A/>)" and looks for "fail:Engine.StartJob". The line is written
    // first, so failed calls appear in the log too.
    const std::string name = std::string(FName) + "." + operation;
    Log(name + "(" + argument + ")");
    return Failure(name);
  }

 private:
  const char* FName;
  std::string FLocation;
  std::int32_t FSessionID = 0, FTimeout = 0, FRetries = 0;
};

class TFakeDataSetProvider final : public TFakeService<IDataSetProvider> {
 public:
  static constexpr const char* ClassName = "DataSetProvider";
  static constexpr TGUID ClassId = kDataSetProviderClassId;
  // The log and failure names start with "DataSet", not with the class name: the key is
  // "fail:DataSet.GetMetadata".
  TFakeDataSetProvider() : TFakeService("DataSet") {}
  THResult GetProviderNames(TComVariant*) noexcept override { return platform::E_NOTIMPL; }
  // Fields of two columns; header and params empty.
  THResult GetMetadata(const char* providerName, TComVariant* metadata) noexcept override {
    // A forced failure returns before the output is touched.
    if (const THResult code = Call("GetMetadata", Text(providerName)); code != S_OK) return code;
    ComVariantMakeArray(*metadata, 3);
    // The data is laid out by column: each of the three lists holds four arrays, and entry `field`
    // of all four together describes one field. The lists after the first get arrays of length 0,
    // so a reader finds the same shape everywhere.
    for (std::int32_t list = 0; list < 3; ++list) {
      TComVariant& lists = metadata->Items[list];
      ComVariantMakeArray(lists, 4);
      const std::int32_t count = list == 0 ? 2 : 0;
      for (std::int32_t column = 0; column < 4; ++column) ComVariantMakeArray(lists.Items[column], count);
      for (std::int32_t field = 0; field < count; ++field) {
        // Read across the four arrays, the first field is 2, "ID", 0, 0 and the second is 0,
        // "NAME", 40, 0.
        lists.Items[0].Items[field] = {TComVarType::Int32, 0, field == 0 ? 2 : 0, 0, nullptr, nullptr};
        lists.Items[1].Items[field] = {TComVarType::String, 0, 0, 0, ComStrAlloc(field == 0 ? "ID" : "NAME"), nullptr};
        lists.Items[2].Items[field] = {TComVarType::Int32, 0, field == 0 ? 0 : 40, 0, nullptr, nullptr};
        lists.Items[3].Items[field] = {TComVarType::Int32, 0, 0, 0, nullptr, nullptr};
      }
    }
    return S_OK;
  }
  THResult GetDataVersion(const char*, double*) noexcept override { return platform::E_NOTIMPL; }
};

class TFakeSessionProvider final : public TFakeService<ISessionProvider> {
 public:
  static constexpr const char* ClassName = "SessionProvider";
  static constexpr TGUID ClassId = kSessionProviderClassId;
  TFakeSessionProvider() : TFakeService("Session") {}
  THResult CheckSession(std::int16_t* open) noexcept override {
    *open = kComTrue;
    // Answered without a log line, so session checks do not disturb the expected call sequence.
    return S_OK;
  }
  THResult GetUserName(char** userName) noexcept override {
    *userName = ComStrAlloc("");
    return S_OK;
  }
};

// A TaskMemAlloc'ed copy of `bytes`.
void GiveBytes(const std::string& bytes, std::int32_t* length, std::uint8_t** buffer) {
  *buffer = static_cast<std::uint8_t*>(platform::TaskMemAlloc(bytes.size() + 1));
  // The buffer is one byte larger than the text, so an empty answer also asks for memory. The
  // extra byte is neither filled nor counted in the length.
  std::memcpy(*buffer, bytes.data(), bytes.size());
  *length = static_cast<std::int32_t>(bytes.size());
}

class TFakeTransactEngine final : public TFakeService<ITransactEngine>, public ITransactEngineEx {
 public:
  static constexpr const char* ClassName = "TransactEngine";
  static constexpr TGUID ClassId = kTransactEngineClassId;
  TFakeTransactEngine() : TFakeService("Engine") {}

  // ITransactEngineEx is a second base outside the template's interface list, so it has to be
  // answered here; everything else goes on to the base.
  THResult QueryInterface(const TGUID& iid, void** out) noexcept override {
    if (out != nullptr && iid == ITransactEngineEx::IID) {
      // Read at each query, so a test can switch the interface off even after the engine was
      // created.
      if (Setting("no_engine_ex") == "1") {
        *out = nullptr;
        return platform::E_NOINTERFACE;
      }
      *out = static_cast<ITransactEngineEx*>(this);
      // The pointer handed out is a new reference, which the caller has to release.
      AddRef();
      return S_OK;
    }
    return TFakeService::QueryInterface(iid, out);
  }
  // Both interface bases declare the counting methods. Forwarding them to one place gives a single
  // count, whichever pointer is used.
  std::uint32_t AddRef() noexcept override { return TFakeService::AddRef(); }
  std::uint32_t Release() noexcept override { return TFakeService::Release(); }

  THResult ProcessJob(const char*, char**) noexcept override { return platform::E_NOTIMPL; }
  // The job number is written even when a failure is asked for, so a caller has to go by the
  // return code.
  THResult StartJob(const char* task, std::int32_t* jobID) noexcept override {
    *jobID = 17;
    return Call("StartJob", Text(task));
  }
  THResult FetchJob(std::int32_t, char**) noexcept override { return platform::E_NOTIMPL; }
  THResult GetJobStatus(std::int32_t jobID, TComVariant* status) noexcept override {
    if (const THResult code = Call("GetJobStatus", std::to_string(jobID)); code != S_OK) return code;
    ComVariantMakeArray(*status, 6);
    // The entries at 2 and 5 are only fillers, because the loop puts texts there; the status reads
    // 10, 4, "Загрузка", 3, 1, "файл".
    const std::int64_t numbers[] = {10, 4, 0, 3, 1, 0};
    for (std::int32_t i = 0; i < 6; ++i) {
      if (i == 2 || i == 5)
        status->Items[i] = {TComVarType::String, 0, 0, 0, ComStrAlloc(i == 2 ? "Загрузка" : "файл"), nullptr};
      else
        status->Items[i] = {TComVarType::Int32, 0, numbers[i], 0, nullptr, nullptr};
    }
    return S_OK;
  }
  // Odd jobs are cancelled.
  THResult CancelJob(std::int32_t jobID, std::int16_t* cancelled) noexcept override {
    *cancelled = jobID % 2 != 0 ? kComTrue : kComFalse;
    // The job number from StartJob is 17, and 17 % 2 is 1, so that job counts as cancelled; job 18
    // would not. The flag is set before a forced failure is returned.
    return Call("CancelJob", std::to_string(jobID));
  }

  // The answer is the setting "answer"; the log shows the request's length and
  // whether it was framed.
  THResult ProcessJobData(std::int32_t length, const std::uint8_t* data, std::int32_t* resultLength,
                          std::uint8_t** result) noexcept override {
    // Copied by length, because the request may be binary and contain zero bytes.
    const std::string request(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    const bool framed = request.starts_with("gzipv2");
    // A 120-byte request that does not begin with the frame mark is logged as
    // "Engine.ProcessJobData(120,plain)". The content stays out of the log.
    if (const THResult code = Call("ProcessJobData", std::to_string(length) + (framed ? ",gzipv2" : ",plain"));
        code != S_OK)
      return code;
    GiveBytes(Setting("answer"), resultLength, result);
    return S_OK;
  }
  THResult FetchJobData(std::int32_t jobID, std::int32_t* resultLength, std::uint8_t** result) noexcept override {
    if (const THResult code = Call("FetchJobData", std::to_string(jobID)); code != S_OK) return code;
    // The same setting as for ProcessJobData, so a test that needs two different answers has to
    // change it between the calls.
    GiveBytes(Setting("answer"), resultLength, result);
    return S_OK;
  }
};

// The SSL interface is in the template's list, so unlike the engine this class needs no
// QueryInterface of its own. It is no TFakeService either and brings its own Call.
class TFakeORBProvider final : public TFakeObject<IORBProvider, IORBSSLSetup> {
 public:
  static constexpr const char* ClassName = "ORBProvider";
  static constexpr TGUID ClassId = kORBProviderClassId;

  THResult GetState(std::int32_t* state) noexcept override {
    *state = FState;
    return S_OK;
  }
  THResult Initialize(std::int32_t mode) noexcept override {
    // Stored before the failure check, so GetState shows the requested mode even after a failed
    // Initialize. Shutdown does not change it.
    FState = mode;
    return Call("ORB.Initialize", std::to_string(mode));
  }
  THResult Shutdown() noexcept override { return Call("ORB.Shutdown", ""); }
  THResult GetParameter(const char*, char** value) noexcept override {
    *value = ComStrAlloc("");
    return S_OK;
  }
  // Accepted without being kept or logged; GetParameter answers with an empty text for each name.
  THResult SetParameter(const char*, const char*) noexcept override { return S_OK; }
  THResult GetVersion(char** version) noexcept override {
    *version = ComStrAlloc("fake");
    return S_OK;
  }
  THResult GetSSLMode(std::int32_t* mode) noexcept override {
    *mode = FSSLMode;
    return S_OK;
  }
  THResult SetSSLMode(std::int32_t mode) noexcept override {
    FSSLMode = mode;
    return Call("SSL.SetSSLMode", std::to_string(mode));
  }
  THResult SetCertificate(const char* text) noexcept override { return Call("SSL.SetCertificate", Text(text)); }
  THResult SetPrivateKey(const char* text) noexcept override { return Call("SSL.SetPrivateKey", Text(text)); }
  THResult SetPrivateKeyPassword(const char* text) noexcept override {
    return Call("SSL.SetPrivateKeyPassword", Text(text));
  }
  THResult SetCACertificates(const char* text) noexcept override { return Call("SSL.SetCACertificates", Text(text)); }

 private:
  // Takes the full name, since the calls of one object appear under two prefixes: "ORB.Initialize"
  // and "SSL.SetSSLMode" are separate failure keys.
  static THResult Call(const char* name, const std::string& argument) {
    Log(std::string(name) + "(" + argument + ")");
    return Failure(name);
  }
  std::int32_t FState = 0, FSSLMode = 0;
};

class TFakeSSLCertificateProvider final : public TFakeObject<ISSLCertificateProvider> {
 public:
  static constexpr const char* ClassName = "SSLCertificateProvider";
  static constexpr TGUID ClassId = kSSLCertificateProviderClassId;

  THResult GetCertificate(const char* user, char** text) noexcept override {
    // The answer contains the user, so a test can see who was asked for: "anna" gives "cert:anna",
    // and null gives "cert:<null>".
    return Give("GetCertificate", "cert:" + Text(user), text);
  }
  THResult GetPrivateKey(const char* user, char** text) noexcept override {
    return Give("GetPrivateKey", "key:" + Text(user), text);
  }
  THResult GetPrivateKeyPassword(const char* user, char** text) noexcept override {
    return Give("GetPrivateKeyPassword", "password:" + Text(user), text);
  }
  THResult GetCACertificates(char** text) noexcept override { return Give("GetCACertificates", "ca", text); }

 private:
  static THResult Give(const char* operation, const std::string& value, char** text) {
    // The user is left out of the log line. No failure setting is read here, so these calls
    // succeed whatever the test has set.
    Log(std::string("SSLProvider.") + operation + "()");
    *text = ComStrAlloc(value);
    return S_OK;
  }
};

// A named array, because a string literal cannot be a template argument itself.
constexpr char kLibrary[] = "CORELINKLib";
using TClasses = platform::TClassTable<kLibrary, TFakeORBProvider, TFakeSSLCertificateProvider,
                                       TFakeSessionProvider, TFakeDataSetProvider, TFakeTransactEngine>;

}  // namespace
}  // namespace olm::test

OLM_COM_EXPORT_CLASS_TABLE(olm::test::TClasses)

// The calls since the last read, one per line; the caller frees the text with
// TaskMemFree.
OLM_COM_EXPORT char* FakeCoreLinkTakeLog() {
  std::string text;
  {
    // Reading and clearing happen under one lock, so a call logged meanwhile is neither lost nor
    // reported twice.
    std::lock_guard lock(olm::test::gLock);
    for (const std::string& line : olm::test::gLog) text += line + "\n";
    olm::test::gLog.clear();
  }
  // An empty log gives an empty text.
  return olm::corelink::ComStrAlloc(text);
}

// Settings: "answer" (the bytes of every job answer), "fail:<Object.Operation>"
// ("abort" or "fail"; empty: succeed), "no_engine_ex" ("1": the engine does not
// offer ITransactEngineEx). A null name clears them all.
OLM_COM_EXPORT void FakeCoreLinkSet(const char* name, const char* value, std::int32_t length) {
  std::lock_guard lock(olm::test::gLock);
  // Checked before anything else, so value and length do not matter when all settings are cleared.
  if (name == nullptr) {
    olm::test::gSettings.clear();
    return;
  }
  // Copied by length, so an answer may contain zero bytes; value must point to at least that many.
  // An empty value keeps the key but works like no setting.
  olm::test::gSettings[name] = std::string(value, static_cast<size_t>(length));
}

// Counts the objects of all fake classes together; 0 means that each one created so far has been
// destroyed.
OLM_COM_EXPORT std::int32_t FakeCoreLinkLiveObjects() { return olm::test::gLiveObjects.load(); }
