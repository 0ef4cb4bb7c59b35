#pragma once
// The binary contract between the signing service and the crypto adapter library
// "TivCryptoApiAdapter32.dll": its two exports and the three interfaces, in the
// order the library and the service rely on. Texts are NUL-terminated UTF-16,
// Booleans passed in are 32-bit 0 or 1. (The contract's stdcall convention has no
// counterpart on x86-64 Linux; the platform's one calling convention serves.)
//
// Only plain types cross: no exception leaves a library or the service's side of a
// call. Header-only, so that the adapter library uses exactly these declarations.

#include <cstdint>

#include "platform/com.h"

namespace olm {

using TBool32 = std::int32_t;  // 0 false; anything else true

// Implemented by the service, one per call into the library. Its blocks and the
// texts the library stores in it live until the context is released.
class ICallContext : public platform::IUnknown {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{8AB21439-6154-4F1E-8A6F-DE16CFFF29C8}");
  // Stores the pointer (not a copy) and returns the one stored before.
  virtual const char16_t* SetOperation(const char16_t* operation) noexcept = 0;
  virtual const char16_t* GetOperation() noexcept = 0;
  virtual void SetError(std::uint32_t errorCode, const char16_t* errMsg) noexcept = 0;
  virtual void SetAbortError() noexcept = 0;
  virtual TBool32 WasError() noexcept = 0;
  // A zero-filled block of count * elemSize bytes owned by the context; null for 0.
  virtual void* Alloc(std::uint32_t count, std::uint32_t elemSize) noexcept = 0;

 protected:
  ~ICallContext() = default;
};

// Implemented by the service. Callback1 with kCryptoCallbackAskPin asks for the PIN
// of a protected key (see ICryptoPinRequest); every other call does nothing and the
// first operation returns 0.
class ICryptoCallback : public platform::IUnknown {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{DE0A603B-1081-4309-900F-687AA7EEC9DD}");
  virtual std::int32_t Callback1(platform::IUnknown* source, std::uint32_t a, std::uint32_t b,
                                 std::uint32_t c) noexcept = 0;
  virtual void Callback2(platform::IUnknown* source, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                         std::uint32_t d) noexcept = 0;
  virtual void Callback3(platform::IUnknown* source) noexcept = 0;

 protected:
  ~ICryptoCallback() = default;
};

// Implemented by the library: a key container protected by a PIN is about to be
// used. The library calls ICryptoCallback::Callback1(request, kCryptoCallbackAskPin,
// 0, 0) on the thread of the operation, which blocks until a person has answered;
// the result is one of the kPinAnswer values. The request and its texts live until
// Callback1 returns.
class ICryptoPinRequest : public platform::IUnknown {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{5B0F7C2E-3A91-4D6B-9E0C-7F14A2D8C351}");
  // The name of the key container.
  virtual const char16_t* KeyContainer() noexcept = 0;
  // The common name (CN) of the certificate's subject whose key it is.
  virtual const char16_t* KeyOwner() noexcept = 0;
  // The entered PIN, before Callback1 returns kPinAnswerEntered. The library copies
  // it and wipes its copy after use; the caller wipes its own.
  virtual void SetPin(const char16_t* pin) noexcept = 0;

 protected:
  ~ICryptoPinRequest() = default;
};

inline constexpr std::uint32_t kCryptoCallbackAskPin = 1;
// Answers of Callback1 to kCryptoCallbackAskPin.
inline constexpr std::int32_t kPinAnswerNone = 0;       // the service asks for no PINs
inline constexpr std::int32_t kPinAnswerEntered = 1;    // SetPin was called
inline constexpr std::int32_t kPinAnswerCancelled = 2;  // the person declined
inline constexpr std::int32_t kPinAnswerNoDisplay = 3;  // nobody can be asked: no display

// Implemented by the library: 30 operations, each with a fresh call context first.
// Failures are recorded in the context; outputs live as long as the context.
// OperationN are the operations the service never calls.
class IOrvCryptoProvider : public platform::IUnknown {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{0CEC17C7-45AE-4EE1-A540-F5AA1AA4B65B}");
  virtual std::int32_t Operation1(ICallContext* context) noexcept = 0;
  // 2
  virtual std::int32_t SetParam(ICallContext* context, const char16_t* name, const char16_t* value) noexcept = 0;
  // 3: reserved is 0, flags all bits set, text empty.
  virtual std::int32_t AddCertificate(ICallContext* context, const char16_t* issuer, const char16_t* serial,
                                      const std::uint8_t* cert, std::uint32_t certLength, std::uint32_t reserved,
                                      std::uint32_t flags, const char16_t* text) noexcept = 0;
  // 4: non-zero when the certificate is known.
  virtual std::int32_t IsCertificateKnown(ICallContext* context, const char16_t* issuer, const char16_t* serial,
                                          std::uint32_t reserved1, std::uint32_t reserved2) noexcept = 0;
  // 5
  virtual std::int32_t SignData(ICallContext* context, const std::uint8_t* data, std::uint32_t length,
                                const char16_t* issuer, const char16_t* serial, std::uint32_t reserved1,
                                std::uint32_t reserved2, std::uint8_t** signature,
                                std::uint32_t* signatureLength) noexcept = 0;
  virtual std::int32_t Operation6(ICallContext* context) noexcept = 0;
  // 7: as 5, the bytes being the hash.
  virtual std::int32_t SignHash(ICallContext* context, const std::uint8_t* hash, std::uint32_t length,
                                const char16_t* issuer, const char16_t* serial, std::uint32_t reserved1,
                                std::uint32_t reserved2, std::uint8_t** signature,
                                std::uint32_t* signatureLength) noexcept = 0;
  virtual std::int32_t Operation8(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation9(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation10(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation11(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation12(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation13(ICallContext* context) noexcept = 0;
  // 14: a new key pair and a request for the subject attributes; the request made
  // when *id is not null.
  virtual std::int32_t GenerateKeyRequest(ICallContext* context, const char16_t* serial,
                                          const char16_t* const* names, const char16_t* const* values,
                                          std::uint32_t count, const char16_t* usage, TBool32 exportable,
                                          char16_t** id, char16_t** request, char16_t** container) noexcept = 0;
  // 15: the same for the subject of a known certificate.
  virtual std::int32_t GenerateKeyRequestForCert(ICallContext* context, const char16_t* issuer,
                                                 const char16_t* serial, TBool32 exportable, char16_t** id,
                                                 char16_t** request, char16_t** container) noexcept = 0;
  // 16: the private key of key container `container` as PEM text; refused for a key
  // made non-exportable. The service never calls it (administration tools do).
  virtual std::int32_t ExportKey(ICallContext* context, const char16_t* container, char16_t** pem) noexcept = 0;
  virtual std::int32_t Operation17(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation18(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation19(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation20(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation21(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation22(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation23(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation24(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation25(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation26(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation27(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation28(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation29(ICallContext* context) noexcept = 0;
  virtual std::int32_t Operation30(ICallContext* context) noexcept = 0;

 protected:
  ~IOrvCryptoProvider() = default;
};

// The exports.
inline constexpr const char* kCreateProviderExport = "CreateProvider";
inline constexpr const char* kReleaseLibraryExport = "ReleaseLibrary";
inline constexpr const char* kCryptoLibraryFileName = "TivCryptoApiAdapter32.dll";
inline constexpr std::uint32_t kCryptoLibraryVersion = 102;
inline constexpr std::uint32_t kCryptoLibraryCadesBit = 0x40000000;

// "CreateProvider": sets *provider (a reference the caller owns) or records an error.
using FN_CREATE_PROVIDER = void(ICallContext* pCallContext, const char16_t* pcwsProvName,
                                ICryptoCallback* pCryptoCallback, std::uint32_t version,
                                IOrvCryptoProvider** ppCryptoDlg);
using FN_RELEASE_LIBRARY = void();

}  // namespace olm
