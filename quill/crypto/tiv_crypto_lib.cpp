/*
 * Drives the adapter library and turns what it reports into C++ exceptions. An adapter opens a
 * provider by CSP name, then passes each operation through CallProvider, which supplies a fresh
 * call context and, for PIN requests, the consent behind the callback. The library writes errors
 * into that context, and CheckError raises them once the call is back on this side. Providers run
 * code from the library file, so they must be released before it is unloaded. The registry helpers
 * at the end find which CSP is installed and which one suits a certificate.
 */
#include "quill/crypto/tiv_crypto_lib.h"

#include <cstring>
#include <limits>
#include <new>

#include "common/strings.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace olm {

namespace {

// Every line break (CR LF, a lone CR or a lone LF) as CR LF.
std::string NormalizeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      result += "\r\n";
      // Skips the LF of a CR LF pair, which would otherwise count as a second break: "a\r\n\nb"
      // keeps two breaks, not three.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// A null pointer from the library reads as empty text.
std::string TextOf(const char16_t* text) { return text != nullptr ? platform::Utf16ToUtf8(text) : std::string(); }

// What a page is told when the adapter library cannot be had: the message of the
// other cryptography errors, naming the library file, with the system's code kept
// for "ErrorCode".
[[noreturn]] void RaiseLibraryError(const EOSError& cause, const std::string& problem) {
  throw EOSError(cause.ErrorCode(), "Ошибка криптографии. Загрузка библиотеки адаптера\r\n" + problem);
}

platform::TDynamicLibrary LoadAdapterLibrary(const std::filesystem::path& folder) {
  // Made absolute so that the error messages show the full place that was tried.
  const std::filesystem::path file = std::filesystem::absolute(folder / kCryptoLibraryFileName);
  try {
    return platform::TDynamicLibrary(file);
  } catch (const EOSError& e) {
    // The error_code overload does not throw on a failed lookup, so one of the two messages below
    // is raised in every case: file absent, or present but not loadable.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
      RaiseLibraryError(e, "Файл библиотеки не найден: " + file.string());
    RaiseLibraryError(e,
                      "Библиотека не загружается: " + file.string() + " (код ошибки " +
                          std::to_string(e.ErrorCode()) + ")");
  }
}

// Resolves the export while the library object is being constructed, so a file without it fails
// there and not at the first provider. The pointer is valid only while `library` stays loaded.
FN_CREATE_PROVIDER* FindCreateProvider(const platform::TDynamicLibrary& library, const std::filesystem::path& folder) {
  try {
    return library.Function<FN_CREATE_PROVIDER>(kCreateProviderExport);
  } catch (const EOSError& e) {
    const std::filesystem::path file = std::filesystem::absolute(folder / kCryptoLibraryFileName);
    RaiseLibraryError(e,
                      "В библиотеке " + file.string() + " нет функции \"" +
                          std::string(kCreateProviderExport) + "\"");
  }
}

}  // namespace

ECryptoProvException::ECryptoProvException(const std::string& aOperation, std::uint32_t aErrCode,
                                           const std::string& aErrMsg)
    : Exception("Ошибка криптографии. " + aOperation + "\r\n" + aErrMsg), FErrorCode(aErrCode) {}

// ---------------------------------------------------------------------------
// TCallContext

const char16_t* TCallContext::SetOperation(const char16_t* operation) noexcept {
  // Returns the previous operation so that a nested step can put it back when it ends.
  const char16_t* previous = FOperation;
  FOperation = operation;
  return previous;
}

void TCallContext::SetError(std::uint32_t errorCode, const char16_t* errMsg) noexcept {
  // Zero would read as "no error" in WasError and CheckError, so an error reported without a code
  // becomes the general one. The code is set before any text is built, because building text can
  // run out of memory.
  FErrorCode = errorCode != 0 ? errorCode : kCryptoErrorGeneral;
  try {
    FErrMsg = NormalizeLineBreaks(TextOf(errMsg));
    // The technical text about a malformed object identifier is replaced by one a person can
    // understand. The suffix below tests the stored code, so it also applies to an error that came
    // in with code zero.
    if (FErrorCode == kCryptoErrorInvalidArg && FErrMsg.find("InitializeFromValue") != std::string::npos)
      FErrMsg = "Объектный идентификатор указанной области использования имеет неверный формат";
    if (FErrorCode == kCryptoErrorGeneral) FErrMsg += " или ошибка в пути сертификации";
  } catch (...) {
    // Out of memory: the code alone still fails the call.
  }
}

void TCallContext::SetAbortError() noexcept {
  // CheckError raises this like any other error; the flag lets a caller tell an abort from a
  // failure through IsAbortError.
  FErrorCode = kCryptoErrorCancel;
  FIsAbortError = true;
}

void* TCallContext::Alloc(std::uint32_t count, std::uint32_t elemSize) noexcept {
  if (count == 0) return nullptr;
  // Multiplied in 64 bits so the limit check sees the true size: 0x10000 elements of 0x10000 bytes
  // make 2^32, which 32 bits would wrap to 0. Null is returned for that, for a zero count and when
  // memory runs out.
  const std::uint64_t size = std::uint64_t{count} * elemSize;
  if (size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  try {
    // The context owns the block and frees it when it is destroyed, so results placed here must be
    // copied out before the context goes.
    FBlocks.push_back(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size)));  // zero-filled
    return FBlocks.back().get();
  } catch (...) {
    return nullptr;
  }
}

void TCallContext::CheckError() const {
  if (FErrorCode != 0) throw ECryptoProvException(TextOf(FOperation), FErrorCode, FErrMsg);
}

// ---------------------------------------------------------------------------
// TCryptoCallback

std::int32_t TCryptoCallback::Callback1(platform::IUnknown* source, std::uint32_t kind, std::uint32_t,
                                        std::uint32_t) noexcept {
  // Zero is the answer for every request this callback does not handle.
  if (kind != kCryptoCallbackAskPin || source == nullptr) return 0;
  const auto request = platform::TComPtr<platform::IUnknown>(source).As<ICryptoPinRequest>();
  if (!request) return 0;
  if (FConsent == nullptr) return kPinAnswerNoDisplay;
  // The method is noexcept and is called from the library, so an exception must end here; one that
  // escaped would terminate the process.
  try {
    const std::string container = TextOf(request->KeyContainer());
    const std::string* pin = nullptr;
    switch (FConsent->PinFor(TextOf(request->KeyOwner()), container, pin)) {
      case EPinAnswer::Entered: {
        // The converted PIN is a second copy outside the consent's map, so it is wiped as soon as
        // SetPin returns.
        std::u16string pin16 = platform::Utf8ToUtf16(*pin);
        request->SetPin(pin16.c_str());
        WipeText(pin16);
        return kPinAnswerEntered;
      }
      case EPinAnswer::Cancelled: return kPinAnswerCancelled;
      case EPinAnswer::NoDisplay: return kPinAnswerNoDisplay;
    }
  } catch (...) {
    // A prompt that fails counts as a declined one: the key stays closed.
  }
  return kPinAnswerCancelled;
}

// ---------------------------------------------------------------------------
// TTivCryptoLibrary

TTivCryptoLibrary::TTivCryptoLibrary(const std::filesystem::path& folder)
    : FHandle(LoadAdapterLibrary(folder)), FCreateProviderProc(FindCreateProvider(FHandle, folder)) {}

TTivCryptoLibrary::~TTivCryptoLibrary() {
  if (!FHandle.Loaded()) return;
  // The release export is optional and is skipped when absent. It must run while the file is still
  // loaded, hence before Unload.
  if (auto* release = FHandle.TryFunction<FN_RELEASE_LIBRARY>(kReleaseLibraryExport)) release();
  FHandle.Unload();
}

void TTivCryptoLibrary::CreateProvider(const std::string& name, std::int32_t mode,
                                       platform::TComPtr<IOrvCryptoProvider>& provider, ICryptoCallback* callback) {
  const auto context = platform::TComPtr<TCallContext>::Attach(new TCallContext());
  const std::u16string providerName = platform::Utf8ToUtf16(name);
  // The CAdES choice travels as an extra bit in the version argument, not as a parameter of its
  // own.
  const std::uint32_t version = mode == kSignFormatCades ? (kCryptoLibraryVersion | kCryptoLibraryCadesBit)
                                                         : kCryptoLibraryVersion;
  FCreateProviderProc(context.Get(), providerName.c_str(), callback, version, provider.Put());
  // A recorded error comes first because it says why; the check after it covers a library that
  // returned no provider and reported nothing.
  context->CheckError();
  if (!provider)
    throw ECryptoProvException("CreateProvider", kCryptoErrorGeneral,
                               "Библиотека криптографии не создала провайдер \"" + name + "\"");
}

PTivCryptoLibrary NewCryptoLibrary() { return std::make_shared<TTivCryptoLibrary>(platform::ProgramFolder()); }

// ---------------------------------------------------------------------------
// TTivCryptoAdapter

TTivCryptoAdapter::TTivCryptoAdapter(PTivCryptoLibrary aLib)
    : FLib(std::move(aLib)), FCryptoCallback(platform::TComPtr<TCryptoCallback>::Attach(new TCryptoCallback())) {}

TTivCryptoAdapter::~TTivCryptoAdapter() {
  // The provider's code lives in the library: release it before the library goes.
  FProvider.Reset();
  FLib.reset();
}

// CallProvider gets its provider here, so an operation before OpenProvider or after
// ReleaseProvider raises an exception instead of using a null pointer.
IOrvCryptoProvider* TTivCryptoAdapter::RequireProvider() const {
  if (!FProvider) throw Exception("Криптопровайдер не открыт");
  return FProvider.Get();
}

void TTivCryptoAdapter::OpenProvider(const std::string& name, std::int32_t type, std::int32_t mode) {
  // A change of name drops the old provider; with the same name it is kept, and `type` and `mode`
  // are not looked at, since they matter only while a provider is being made.
  if (name != FProviderName) FProvider.Reset();
  if (FProvider) return;
  FProviderName = name;
  FLib->CreateProvider(name, mode, FProvider, FCryptoCallback.Get());
  // Type 0 means "take it from the registry". If the CSP is not found there, `type` stays 0 and
  // PROVIDER_TYPE is not sent.
  if (type == 0) {
    std::string foundName;
    std::int32_t foundType = 0;
    if (FindInstalledProvider({name}, foundName, foundType)) type = foundType;
  }
  if (type != 0) SetParam("PROVIDER_TYPE", std::to_string(type));
  SetParam("THREAD_COUNT", "1");
}

void TTivCryptoAdapter::SetParam(const std::string& name, const std::string& value) {
  // The converted strings are locals of this method, so the pointers passed below stay valid for
  // the whole call.
  const std::u16string name16 = platform::Utf8ToUtf16(name);
  const std::u16string value16 = platform::Utf8ToUtf16(value);
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    provider->SetParam(context, name16.c_str(), value16.c_str());
  });
}

void TTivCryptoAdapter::EnsureCertificate(std::span<const std::uint8_t> certBytes, std::u16string& issuer,
                                          std::u16string& serial) {
  // IsCertificateKnown fills `issuer` and `serial` whatever it answers, so they are ready for
  // AddCertificate, which runs second. The parsed certificate is a temporary that lives until the
  // condition has been evaluated.
  if (!IsCertificateKnown(*CreateCertificateInfo(certBytes), issuer, serial))
    AddCertificate(issuer, serial, certBytes);
}

void TTivCryptoAdapter::EnsureCertificate(ICertificateInfo& info, std::u16string& issuer, std::u16string& serial) {
  if (!IsCertificateKnown(info, issuer, serial)) AddCertificate(issuer, serial, info.GetBytes());
}

bool TTivCryptoAdapter::IsCertificateKnown(ICertificateInfo& info, std::u16string& issuer, std::u16string& serial) {
  // Issuer and serial together are the key the provider looks the certificate up by, and the same
  // pair is used when adding it.
  issuer = platform::Utf8ToUtf16(info.get_IssuerFullName());
  serial = platform::Utf8ToUtf16(info.get_SerialNumber());
  std::int32_t known = 0;
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    known = provider->IsCertificateKnown(context, issuer.c_str(), serial.c_str(), 0, 0);
  });
  // Reached only when the call recorded no error, as CallProvider raises otherwise; a failed
  // lookup is therefore not mistaken for an unknown certificate.
  return known != 0;
}

void TTivCryptoAdapter::AddCertificate(const std::u16string& issuer, const std::u16string& serial,
                                       std::span<const std::uint8_t> certBytes) {
  // The size is passed on as 32 bits; a larger one is refused here, before the cast could cut it
  // short.
  if (certBytes.size() > std::numeric_limits<std::uint32_t>::max()) throw EOSError::FromCode(EFBIG);
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    provider->AddCertificate(context, issuer.c_str(), serial.c_str(), certBytes.data(),
                             static_cast<std::uint32_t>(certBytes.size()), 0, 0xFFFFFFFF, u"");
  });
}

// ---------------------------------------------------------------------------
// Provider detection

bool FindInstalledProvider(const std::vector<std::string>& names, std::string& name, std::int32_t& type) {
  platform::TRegistry registry(platform::KEY_READ);
  registry.SetRootKey(platform::TRootKey::LocalMachine);
  if (!registry.OpenKey(std::string("\\") + kProviderKey, false)) return false;
  // The names are collected before the loop, which reopens `registry` on each provider's own key.
  const std::vector<std::string> installed = registry.GetKeyNames();
  for (const std::string& provider : installed) {
    // A provider without its type ends the enumeration, as the system's walk fails there.
    if (!registry.OpenKey(std::string("\\") + kProviderKey + "\\" + provider, false) ||
        registry.GetDataType("Type") != platform::TRegDataType::Integer)
      return false;
    // Registry order decides, not the order of `names`: with "A" and "B" installed, asking for
    // {"B", "A"} yields "A". The outputs are written only on a match, so they keep the caller's
    // values when the result is false.
    for (const std::string& wanted : names) {
      if (provider == wanted) {
        name = provider;
        type = registry.ReadInteger("Type");
        return true;
      }
    }
  }
  return false;
}

bool HasSupportedProvider() {
  std::string name;
  std::int32_t type = 0;
  // Only the existence of a match counts here; the name and type found are discarded.
  return FindInstalledProvider({kCryptoProCsp, kInfotecsCsp, kETokenCsp}, name, type);
}

std::string ProviderNameForCert(const PCertificateInfo& certificate) {
  // Only the Latin letters of "VIPNET" matter, so upper-casing them suffices.
  const std::string tool = UpperCaseAscii(certificate->get_IssuerSignTool());
  // The match may stand anywhere in the text, so "ViPNet CSP" selects Infotecs, while an empty
  // tool name falls to CryptoPro.
  return tool.find("VIPNET") != std::string::npos ? kInfotecsCsp : kCryptoProCsp;
}

}  // namespace olm
