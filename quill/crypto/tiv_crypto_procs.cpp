/*
 * Signs data and makes key requests by driving a crypto provider through the adapter base class. A
 * sign processor holds its settings until Sign, which opens the provider for the certificate,
 * sends the format and hash parameters and only then calls it; the key processor opens its
 * provider once, in its constructor. Results arrive as pointers filled inside a CallProvider
 * callback and are copied there into owned strings or bytes. The factories at the end build a
 * processor and translate "NAME=value" settings into its properties.
 */
#include "quill/crypto/tiv_crypto_procs.h"

#include <limits>

#include "common/strings.h"
#include "platform/code_page.h"

namespace olm {

namespace {

// A null output becomes an empty string, so the conversion is never handed a null pointer.
std::string AdapterText(const char16_t* text) { return text != nullptr ? platform::Utf16ToUtf8(text) : std::string(); }

// Copies the three outputs of a key operation; a request was made when the
// identifier is not null.
bool TakeRequest(const char16_t* id, const char16_t* data, const char16_t* container, TCryptoCertRequest& request) {
  if (id == nullptr) return false;
  // Only the identifier decides the result: a null `data` or `container` leaves its field empty
  // and the answer is still true.
  request = {AdapterText(id), AdapterText(data), AdapterText(container)};
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sign processor

void TTivCryptoSignProc::set_Format(std::int32_t value) {
  if (value == FFormat) return;
  // An unchanged value returns before this, so setting the same format again does not release the
  // provider. The new format reaches OpenProvider through Init at the next Sign.
  ReleaseProvider();
  FFormat = value;
}

void TTivCryptoSignProc::set_Flags(std::int32_t value) {
  if (value == FFlags) return;
  ReleaseProvider();
  FFlags = value;
}

void TTivCryptoSignProc::Init(const std::string& aProviderName) {
  OpenProvider(aProviderName, 0, FFormat);
  // The plain format matches neither branch and gets no format parameters.
  if (FFormat == kSignFormatPkcs7) {
    SetParam("PKCS7_SIGN", "1");
    if (FFlags & kSignFlagIncludeCertificate) SetParam("PKCS7_INCLUDE_CERTIFICATE", "1");
  } else if (FFormat == kSignFormatCades) {
    // Without the long-type flag the type falls back to CADES_BES. The certificate is included in
    // this format whatever kSignFlagIncludeCertificate says; that flag counts only for PKCS7.
    SetParam("CADES_SIGN_TYPE", (FFlags & kSignFlagCadesXLongType1) != 0 ? "CADES_X_LONG_TYPE_1" : "CADES_BES");
    SetParam("CADES_TIME_STAMP_SERVER", FTimeStampServer);
    SetParam("PKCS7_INCLUDE_CERTIFICATE", "1");
  }
}

TBytes TTivCryptoSignProc::Sign(std::span<const std::uint8_t> data, const PCertificateInfo& certificate,
                                bool hashData, TKeyConsent* consent) {
  // The provider's name depends on the certificate, so Init runs for each signature. `certificate`
  // must not be null, as it is dereferenced below.
  Init(ProviderNameForCert(certificate));
  // Sent on each call, which is why set_HashAlgId can store its value without releasing the
  // provider.
  SetParam("HASH_ALG_ID", FHash_AlgId);
  std::u16string issuer;
  std::u16string serial;
  EnsureCertificate(*certificate, issuer, serial);
  // The provider takes a 32-bit length. 4294967295 bytes still pass; one more would become 0 in
  // the cast below, so it is refused first.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) throw EOSError::FromCode(EFBIG);
  TBytes signature;
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    const auto size = static_cast<std::uint32_t>(data.size());
    if (hashData)
      provider->SignData(context, data.data(), size, issuer.c_str(), serial.c_str(), 0, 0, &bytes, &length);
    else
      provider->SignHash(context, data.data(), size, issuer.c_str(), serial.c_str(), 0, 0, &bytes, &length);
    // The bytes are copied while still inside the callback; after an error or a null buffer the
    // signature stays empty.
    if (!context->WasError() && bytes != nullptr) signature.assign(bytes, bytes + length);
  }, consent);
  return signature;
}

// ---------------------------------------------------------------------------
// Key processor

TTivCryptoCertProc::TTivCryptoCertProc(PTivCryptoLibrary aLib) : TTivCryptoAdapter(std::move(aLib)) {
  std::string name;
  std::int32_t type = 0;
  // The search fills both `name` and `type`, and OpenProvider needs the two together.
  if (!FindInstalledProvider({kCryptoProCsp, kInfotecsCsp}, name, type))
    throw Exception("Необходимый криптопровайдер не установлен");
  OpenProvider(name, type, 0);
  // These parameters stay the same for the processor's life. KEY_ALG_ID is left to GenerateKeys,
  // because the key length may still change.
  SetParam("HASH_ALG_ID", kDefaultHashAlgId);
  SetParam("ENCRYPT_ALG_ID", kDefaultHashAlgId);
  SetParam("CHECK_CERT_CHAIN", "0");
  SetParam("CHECK_CHAIN_REVOCATION", "0");
  SetParam("CHECK_PROVIDER", "0");
}

void TTivCryptoCertProc::set_KeyLength(std::int32_t bits) {
  // Checked before the store, so a refused length leaves the previous one in force.
  if (bits != kKeyLength256 && bits != kKeyLength512)
    throw Exception("Недопустимая длина ключа " + std::to_string(bits) + ": допустимы 256 и 512");
  FKeyLength = bits;
}

bool TTivCryptoCertProc::GenerateKeys(const std::string& serialNumber, const std::vector<std::string>& names,
                                      const std::vector<std::string>& values, std::uint32_t count,
                                      const std::string& enhancedKeyUsage, bool exportable,
                                      TCryptoCertRequest& request) {
  // Both lists may be longer than `count`, and the surplus is ignored; a shorter one would be read
  // past its end by the loop below.
  if (names.size() < count || values.size() < count) throw EOSError::FromCode(EINVAL, "\rattribute count");
  std::vector<std::u16string> names16;
  std::vector<std::u16string> values16;
  std::vector<const char16_t*> namePointers;
  std::vector<const char16_t*> valuePointers;
  for (std::uint32_t i = 0; i < count; ++i) {
    names16.push_back(platform::Utf8ToUtf16(names[i]));
    values16.push_back(platform::Utf8ToUtf16(values[i]));
  }
  // Pointers are taken only once every string is in place: a growing vector moves its strings, and
  // a short string keeps its characters inside itself, so an earlier c_str() could dangle.
  for (std::uint32_t i = 0; i < count; ++i) {
    namePointers.push_back(names16[i].c_str());
    valuePointers.push_back(values16[i].c_str());
  }
  const std::u16string serial16 = platform::Utf8ToUtf16(serialNumber);
  const std::u16string usage16 = platform::Utf8ToUtf16(enhancedKeyUsage);
  // Certification authorities issue GOST R 34.10-2012 only; the adapter signs the
  // request with the hash of the key's length.
  SetParam("KEY_ALG_ID", FKeyLength == kKeyLength512 ? kGost2012Key512AlgId : kGost2012Key256AlgId);
  bool made = false;
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    char16_t* id = nullptr;
    char16_t* data = nullptr;
    char16_t* container = nullptr;
    provider->GenerateKeyRequest(context, serial16.c_str(), namePointers.data(), valuePointers.data(), count,
                                 usage16.c_str(), exportable ? 1 : 0, &id, &data, &container);
    // `request` is written only on success with an identifier; otherwise it keeps what the caller
    // had in it and the method returns false.
    if (!context->WasError()) made = TakeRequest(id, data, container, request);
  });
  return made;
}

bool TTivCryptoCertProc::ReGenerateKeys(std::span<const std::uint8_t> certBytes, bool exportable,
                                        TCryptoCertRequest& request, TKeyConsent* consent) {
  std::u16string issuer;
  std::u16string serial;
  // Turns the certificate bytes into the issuer and serial number, by which the provider call
  // below names the certificate. FKeyLength is not consulted on this path.
  EnsureCertificate(certBytes, issuer, serial);
  bool made = false;
  CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
    char16_t* id = nullptr;
    char16_t* data = nullptr;
    char16_t* container = nullptr;
    provider->GenerateKeyRequestForCert(context, issuer.c_str(), serial.c_str(), exportable ? 1 : 0, &id, &data,
                                        &container);
    if (!context->WasError()) made = TakeRequest(id, data, container, request);
  }, consent);
  return made;
}

// ---------------------------------------------------------------------------
// Library wrapper's processors and the factories

PCryptoSignProc TTivCryptoLibrary::CreateSignProc() {
  // shared_from_this needs the library to be owned by a shared_ptr already; on any other object it
  // throws std::bad_weak_ptr.
  return std::make_shared<TTivCryptoSignProc>(shared_from_this());
}

PCryptoCertProc TTivCryptoLibrary::CreateCertProc() {
  return std::make_shared<TTivCryptoCertProc>(shared_from_this());
}

// The first entry with the name wins, and the value is all that follows the first "=":
// "PKCS7_SIGN=1" gives "1". An absent name and an empty value both give an empty string, so
// callers cannot tell them apart.
std::string SignSettingValue(const TSignSettings& settings, std::string_view name) {
  for (const std::string& entry : settings) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos && SameText(std::string_view(entry).substr(0, equals), name))
      return entry.substr(equals + 1);
  }
  return {};
}

void ConfigureSignProc(ICryptoSignProc& proc, const TSignSettings& settings) {
  std::int32_t format = kSignFormatPlain;
  std::int32_t flags = 0;
  const std::string cadesType = SignSettingValue(settings, "CADES_SIGN_TYPE");
  // Any non-empty CAdES type takes precedence over PKCS7_SIGN. A type other than
  // CADES_X_LONG_TYPE_1 sets no flag, so Init signs it as CADES_BES.
  if (cadesType.empty()) {
    format = SignSettingValue(settings, "PKCS7_SIGN") == "1" ? kSignFormatPkcs7 : kSignFormatPlain;
  } else {
    format = kSignFormatCades;
    if (cadesType == "CADES_X_LONG_TYPE_1") flags |= kSignFlagCadesXLongType1;
    proc.set_TimeStampServer(SignSettingValue(settings, "CADES_TIME_STAMP_SERVER"));
  }
  if (SignSettingValue(settings, "PKCS7_INCLUDE_CERTIFICATE") == "1") flags |= kSignFlagIncludeCertificate;
  proc.set_Format(format);
  proc.set_Flags(flags);
  const std::string hashAlgId = SignSettingValue(settings, "HASH_ALG_ID");
  // An absent algorithm keeps the one the processor already has, whereas format and flags are
  // always overwritten.
  if (!hashAlgId.empty()) proc.set_HashAlgId(hashAlgId);
}

PCryptoSignProc NewSignProc(const TSignSettings* settings) {
  PCryptoSignProc proc = NewCryptoLibrary()->CreateSignProc();
  // Null settings leave the processor with its defaults: plain format, no flags and the default
  // hash algorithm.
  if (settings != nullptr) ConfigureSignProc(*proc, *settings);
  return proc;
}

PCryptoCertProc NewCertProc() { return NewCryptoLibrary()->CreateCertProc(); }

}  // namespace olm
