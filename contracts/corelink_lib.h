#pragma once
// The interfaces of the server-interface library "corelink.dll" (type library
// CORELINKLib), as the updater uses them: an ORB provider with its SSL set-up, an
// SSL certificate provider, and three services bound to CORBA object references
// (session provider, data-set provider, transaction engine).
//
// Operations keep the library's slot order: an interface's own operations follow
// those of its base, and the comments number them from 1 as the library does.
// Every operation returns a result code. Strings are UTF-8: inputs are C strings
// owned by the caller; outputs (char**, byte buffers, variant contents) are
// allocated by the library with TaskMemAlloc and freed by the caller.
//
// Objects are free-threaded: one object may be called from several threads.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/com.h"

namespace olm::corelink {

using platform::IUnknown;
using platform::MakeGUID;
using platform::TGUID;
using platform::THResult;

inline constexpr char kLibraryName[] = "CORELINKLib";

inline constexpr TGUID kORBProviderClassId = MakeGUID("{DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9}");
inline constexpr TGUID kDataSetProviderClassId = MakeGUID("{267B87D1-7FB2-4CF3-A652-873882BDF402}");
inline constexpr TGUID kTransactEngineClassId = MakeGUID("{FF070A59-E236-4D80-8F2B-9F07BFFFAAD9}");
inline constexpr TGUID kSessionProviderClassId = MakeGUID("{555CDEF4-EBEE-494B-859B-B98BE1B22021}");
inline constexpr TGUID kSSLCertificateProviderClassId =
    MakeGUID("{6A1C52E0-3F0B-4C7D-9E84-2D0F6B1A7C35}");

// ---------------------------------------------------------------------------
// Variants across the library boundary: a tagged value, arrays as a counted block
// of variants. Text and Items belong to the variant; ComVariantClear frees them.

enum class TComVarType : std::int32_t { Empty = 0, Int32 = 1, Int64 = 2, Double = 3, Bool = 4, String = 5, Array = 6 };

struct TComVariant {
  TComVarType Type = TComVarType::Empty;
  std::int32_t Count = 0;    // Array: number of Items
  std::int64_t Integer = 0;  // Int32, Int64; Bool: 0 or 1
  double Real = 0;           // Double
  char* Text = nullptr;      // String: UTF-8, zero-terminated
  TComVariant* Items = nullptr;
};

// A TaskMemAlloc'ed copy of `text` with a terminating zero; nullptr without memory.
inline char* ComStrAlloc(std::string_view text) noexcept {
  auto* copy = static_cast<char*>(platform::TaskMemAlloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Frees what the variant holds (recursively) and makes it Empty.
inline void ComVariantClear(TComVariant& value) noexcept {
  if (value.Type == TComVarType::Array && value.Items != nullptr)
    for (std::int32_t i = 0; i < value.Count; ++i) ComVariantClear(value.Items[i]);
  platform::TaskMemFree(value.Text);
  platform::TaskMemFree(value.Items);
  value = TComVariant{};
}

// Makes `value` an array of `count` Empty items; false without memory.
inline bool ComVariantMakeArray(TComVariant& value, std::int32_t count) noexcept {
  ComVariantClear(value);
  const auto size = sizeof(TComVariant) * static_cast<std::size_t>(count > 0 ? count : 0);
  auto* items = static_cast<TComVariant*>(platform::TaskMemAlloc(size == 0 ? 1 : size));
  if (items == nullptr) return false;
  for (std::int32_t i = 0; i < count; ++i) new (&items[i]) TComVariant();
  value.Type = TComVarType::Array;
  value.Count = count;
  value.Items = items;
  return true;
}

// The COM Boolean of the library's results.
inline constexpr std::int16_t kComTrue = -1;
inline constexpr std::int16_t kComFalse = 0;

// ---------------------------------------------------------------------------
// Interfaces

// Offered by every object of the library: the text of the failure of the last
// failed call that the calling thread made on any object of the library.
class ICallErrorText : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{3C0F2B6E-5D41-4E8A-B7C9-0E1D2F3A4B5C}");
  // 1: an empty text when the thread's calls have not failed.
  virtual THResult GetLastErrorText(char** text) noexcept = 0;

 protected:
  ~ICallErrorText() = default;
};

// The common part of the three services.
class IService : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{9B3E7A21-64C8-4F0D-A1B2-5C6D7E8F9012}");
  // 1, 2: the object references of the service, "corbaloc" texts separated by
  // ";"; a call goes to the first reference that answers.
  virtual THResult GetLocation(char** location) noexcept = 0;
  virtual THResult SetLocation(const char* location) noexcept = 0;
  // 3, 4: the session identifier that every call of the service carries.
  virtual THResult GetSessionID(std::int32_t* sessionID) noexcept = 0;
  virtual THResult SetSessionID(std::int32_t sessionID) noexcept = 0;
  // 5, 6: the longest wait for one call in milliseconds; -1: no limit.
  virtual THResult GetTimeout(std::int32_t* milliseconds) noexcept = 0;
  virtual THResult SetTimeout(std::int32_t milliseconds) noexcept = 0;
  // 7, 8: how many times a call that lost its connection is repeated on the next
  // reference of the list; 0: never.
  virtual THResult GetRetryCount(std::int32_t* count) noexcept = 0;
  virtual THResult SetRetryCount(std::int32_t count) noexcept = 0;

 protected:
  ~IService() = default;
};

class IDataSetProvider : public IService {
 public:
  static constexpr TGUID IID = MakeGUID("{045B5F7C-8761-4B67-A0CB-61E2D6394883}");
  using TBase = IService;
  // 1: the names of the data providers, an array of strings.
  virtual THResult GetProviderNames(TComVariant* names) noexcept = 0;
  // 2: the field lists of a provider: an array of three lists (fields, header,
  // params), each an array of four parallel arrays (types, names, lengths,
  // scales). A server error result comes back as its text (a string).
  virtual THResult GetMetadata(const char* providerName, TComVariant* metadata) noexcept = 0;
  // 3: the data version of a provider.
  virtual THResult GetDataVersion(const char* providerName, double* version) noexcept = 0;

 protected:
  ~IDataSetProvider() = default;
};

class ISessionProvider : public IService {
 public:
  static constexpr TGUID IID = MakeGUID("{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}");
  using TBase = IService;
  // 1: whether the server holds the session open (COM Boolean).
  virtual THResult CheckSession(std::int16_t* open) noexcept = 0;
  // 2: the user of the session; empty when it is not open.
  virtual THResult GetUserName(char** userName) noexcept = 0;

 protected:
  ~ISessionProvider() = default;
};

class ITransactEngine : public IService {
 public:
  static constexpr TGUID IID = MakeGUID("{2EEB7923-B34D-4B72-A99E-973DFAAC072D}");
  using TBase = IService;
  // 1: runs a task (text in, result text out; never compressed).
  virtual THResult ProcessJob(const char* task, char** result) noexcept = 0;
  // 2: starts a task as a server job.
  virtual THResult StartJob(const char* task, std::int32_t* jobID) noexcept = 0;
  // 3: the result text of a complete job.
  virtual THResult FetchJob(std::int32_t jobID, char** result) noexcept = 0;
  // 4: the job's status: an array of six values (global work amount, global
  // completion, global task name, local work amount, local completion, local task
  // name). A server error result comes back as its text (a string).
  virtual THResult GetJobStatus(std::int32_t jobID, TComVariant* status) noexcept = 0;
  // 5: asks the server to cancel a job (COM Boolean: whether it did).
  virtual THResult CancelJob(std::int32_t jobID, std::int16_t* cancelled) noexcept = 0;

 protected:
  ~ITransactEngine() = default;
};

// The byte calls of the transaction engine, queried from it. Payloads may be
// "gzipv2"-framed both ways.
class ITransactEngineEx : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{4BC670C9-9C2A-44E9-85B9-43CADD2FC898}");
  // 1: runs a task; the answer is a TaskMemAlloc'ed buffer of *resultLength bytes.
  virtual THResult ProcessJobData(std::int32_t length, const std::uint8_t* data, std::int32_t* resultLength,
                                  std::uint8_t** result) noexcept = 0;
  // 2: the result of a complete job, as above.
  virtual THResult FetchJobData(std::int32_t jobID, std::int32_t* resultLength, std::uint8_t** result) noexcept = 0;

 protected:
  ~ITransactEngineEx() = default;
};

class IORBProvider : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}");
  // 1: 0 before Initialize, else the mode it was given.
  virtual THResult GetState(std::int32_t* state) noexcept = 0;
  // 2: prepares the ORB of the library; 1: for client calls.
  virtual THResult Initialize(std::int32_t mode) noexcept = 0;
  // 3: forgets this provider's initialisation (the ORB stays for other users).
  virtual THResult Shutdown() noexcept = 0;
  // 4, 5: ORB parameters, taken when the ORB starts.
  virtual THResult GetParameter(const char* name, char** value) noexcept = 0;
  virtual THResult SetParameter(const char* name, const char* value) noexcept = 0;
  // 6: the library's version text.
  virtual THResult GetVersion(char** version) noexcept = 0;

 protected:
  ~IORBProvider() = default;
};

// The SSL set-up of the ORB, queried from the ORB provider.
class IORBSSLSetup : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{A86FBD91-D414-4197-9031-AE64623F9658}");
  // 1, 2: which connections use SSL; -1: every connection, 0: none.
  virtual THResult GetSSLMode(std::int32_t* mode) noexcept = 0;
  virtual THResult SetSSLMode(std::int32_t mode) noexcept = 0;
  // 3 to 6: the client certificate, its private key, the key's password and the
  // certificates of the trusted authorities.
  virtual THResult SetCertificate(const char* text) noexcept = 0;
  virtual THResult SetPrivateKey(const char* text) noexcept = 0;
  virtual THResult SetPrivateKeyPassword(const char* text) noexcept = 0;
  virtual THResult SetCACertificates(const char* text) noexcept = 0;

 protected:
  ~IORBSSLSetup() = default;
};

// Supplies the SSL material of a user.
class ISSLCertificateProvider : public IUnknown {
 public:
  static constexpr TGUID IID = MakeGUID("{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}");
  // 1 to 3: the user's certificate, private key and key password.
  virtual THResult GetCertificate(const char* userName, char** text) noexcept = 0;
  virtual THResult GetPrivateKey(const char* userName, char** text) noexcept = 0;
  virtual THResult GetPrivateKeyPassword(const char* userName, char** text) noexcept = 0;
  // 4: the certificates of the trusted authorities.
  virtual THResult GetCACertificates(char** text) noexcept = 0;

 protected:
  ~ISSLCertificateProvider() = default;
};

}  // namespace olm::corelink
