#pragma once
// The service's side of the crypto adapter library: loading and unloading it,
// providers made through its "CreateProvider", the call context and callback that
// every call needs, errors recorded by the library raised as ECryptoProvException,
// the processors' common base, and the detection of the installed CSPs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/dynamic_library.h"
#include "platform/exception.h"
#include "quill/crypto/certificate_info.h"
#include "quill/crypto/crypto_serv.h"
#include "quill/crypto/key_consent.h"
#include "contracts/tiv_crypto_intf.h"

namespace olm {

inline constexpr std::uint32_t kCryptoErrorGeneral = 0x20000058;
inline constexpr std::uint32_t kCryptoErrorCancel = 0x20000059;
inline constexpr std::uint32_t kCryptoErrorInvalidArg = 0x80070057;

inline constexpr const char* kCryptoProCsp = "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider";
inline constexpr const char* kInfotecsCsp = "Infotecs Cryptographic Service Provider";
inline constexpr const char* kETokenCsp = "GOST R 34.10-2001 eToken CSP";
// Where the installed CSPs are registered, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kProviderKey = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

// An error that the adapter library recorded in a call context.
class ECryptoProvException : public Exception {
 public:
  ECryptoProvException(const std::string& aOperation, std::uint32_t aErrCode, const std::string& aErrMsg);
  std::uint32_t ErrorCode() const noexcept { return FErrorCode; }
  std::string ClassName() const override { return "ECryptoProvException"; }

 private:
  std::uint32_t FErrorCode;
};

// One call into the library. Used by the calling thread and the library during the
// call; CheckError runs after the call returns, never on the library's release.
class TCallContext final : public platform::TComObject<ICallContext> {
 public:
  const char16_t* SetOperation(const char16_t* operation) noexcept override;
  const char16_t* GetOperation() noexcept override { return FOperation; }
  void SetError(std::uint32_t errorCode, const char16_t* errMsg) noexcept override;
  void SetAbortError() noexcept override;
  TBool32 WasError() noexcept override { return FErrorCode != 0 ? -1 : 0; }
  void* Alloc(std::uint32_t count, std::uint32_t elemSize) noexcept override;

  std::uint32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrMsg() const { return FErrMsg; }
  bool IsAbortError() const { return FIsAbortError; }
  // Raises ECryptoProvException when an error was recorded.
  void CheckError() const;

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> FBlocks;
  const char16_t* FOperation = nullptr;  // the library's text, not a copy
  std::uint32_t FErrorCode = 0;
  std::string FErrMsg;
  bool FIsAbortError = false;
};

// The callback of one processor's providers. The library asks it for the PIN of a
// protected key during a call; the consent of the request that made the call (set
// by TTivCryptoAdapter around each call, on the calling thread) answers. Without a
// consent nobody can be asked. Everything else does nothing.
class TCryptoCallback final : public platform::TComObject<ICryptoCallback> {
 public:
  std::int32_t Callback1(platform::IUnknown* source, std::uint32_t kind, std::uint32_t, std::uint32_t) noexcept override;
  void Callback2(platform::IUnknown*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) noexcept override {}
  void Callback3(platform::IUnknown*) noexcept override {}

  // The consent for the calls until the next SetConsent; not owned.
  void SetConsent(TKeyConsent* consent) { FConsent = consent; }

 private:
  TKeyConsent* FConsent = nullptr;
};

class ITivCryptoLibrary {
 public:
  virtual ~ITivCryptoLibrary() = default;
  // A provider for the CSP `name`; mode 2 asks for one that makes CAdES signatures.
  virtual void CreateProvider(const std::string& name, std::int32_t mode,
                              platform::TComPtr<IOrvCryptoProvider>& provider, ICryptoCallback* callback) = 0;
  virtual PCryptoSignProc CreateSignProc() = 0;
  virtual PCryptoCertProc CreateCertProc() = 0;
};
using PTivCryptoLibrary = std::shared_ptr<ITivCryptoLibrary>;

// The loaded library file. Every processor holds its own instance; the file stays
// loaded while any instance lives. "ReleaseLibrary" runs before each unloading.
class TTivCryptoLibrary final : public ITivCryptoLibrary, public std::enable_shared_from_this<TTivCryptoLibrary> {
 public:
  // Loads kCryptoLibraryFileName from `folder`; raises EOSError with the system's
  // code and a Russian message naming the library file when the file is missing,
  // does not load, or lacks "CreateProvider".
  explicit TTivCryptoLibrary(const std::filesystem::path& folder);
  ~TTivCryptoLibrary() override;

  void CreateProvider(const std::string& name, std::int32_t mode, platform::TComPtr<IOrvCryptoProvider>& provider,
                      ICryptoCallback* callback) override;
  PCryptoSignProc CreateSignProc() override;
  PCryptoCertProc CreateCertProc() override;

 private:
  platform::TDynamicLibrary FHandle;
  FN_CREATE_PROVIDER* FCreateProviderProc;
};

// The common base of the processors: one provider, remade when the CSP changes.
class TTivCryptoAdapter {
 public:
  explicit TTivCryptoAdapter(PTivCryptoLibrary aLib);
  virtual ~TTivCryptoAdapter();
  TTivCryptoAdapter(const TTivCryptoAdapter&) = delete;
  TTivCryptoAdapter& operator=(const TTivCryptoAdapter&) = delete;

  // Makes the provider for `name` unless the current one is for it; a new provider
  // gets "PROVIDER_TYPE" (type 0: the installed CSP's type) and "THREAD_COUNT".
  void OpenProvider(const std::string& name, std::int32_t type, std::int32_t mode);
  void ReleaseProvider() { FProvider.Reset(); }
  void SetParam(const std::string& name, const std::string& value);
  // Hands the certificate to the provider unless it knows it; its issuer (X.500)
  // and serial come back.
  void EnsureCertificate(std::span<const std::uint8_t> certBytes, std::u16string& issuer, std::u16string& serial);
  // The same for a certificate already parsed (its names are kept by `info`); its
  // bytes as `info` holds them go over.
  void EnsureCertificate(ICertificateInfo& info, std::u16string& issuer, std::u16string& serial);

  IOrvCryptoProvider* Provider() const { return FProvider.Get(); }
  const std::string& ProviderName() const { return FProviderName; }

 protected:
  // Whether the provider knows the certificate; its issuer and serial come back.
  bool IsCertificateKnown(ICertificateInfo& info, std::u16string& issuer, std::u16string& serial);
  void AddCertificate(const std::u16string& issuer, const std::u16string& serial,
                      std::span<const std::uint8_t> certBytes);
  // Runs `call` with a new context and raises what it recorded; `call` copies its
  // outputs while the context lives. A key's PIN that the library asks for during
  // the call is answered by `consent` (none: nobody can be asked).
  template <class TCall>
  void CallProvider(TCall&& call, TKeyConsent* consent = nullptr) {
    const auto context = platform::TComPtr<TCallContext>::Attach(new TCallContext());
    FCryptoCallback->SetConsent(consent);
    try {
      call(RequireProvider(), context.Get());
    } catch (...) {
      FCryptoCallback->SetConsent(nullptr);
      throw;
    }
    FCryptoCallback->SetConsent(nullptr);
    context->CheckError();
  }
  IOrvCryptoProvider* RequireProvider() const;

 private:
  PTivCryptoLibrary FLib;
  platform::TComPtr<TCryptoCallback> FCryptoCallback;
  platform::TComPtr<IOrvCryptoProvider> FProvider;
  std::string FProviderName;
};

// A new wrapper over the library in the program folder.
PTivCryptoLibrary NewCryptoLibrary();

// Walks the CSPs in registry key order and stops at the first whose name is one of
// `names` (exact, with case).
bool FindInstalledProvider(const std::vector<std::string>& names, std::string& name, std::int32_t& type);
bool HasSupportedProvider();
// Infotecs when the issuer's signing tool names VIPNET, else CryptoPro.
std::string ProviderNameForCert(const PCertificateInfo& certificate);

}  // namespace olm
