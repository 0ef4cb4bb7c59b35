// The provider of the adapter library and its exports "CreateProvider" and
// "ReleaseLibrary". Every operation catches its failures and records them in the
// call context with the operation's name; nothing is thrown across the boundary.

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "contracts/tiv_crypto_intf.h"
#include "standins/cryptoadapter/adapter_support.h"
#include "standins/cryptoadapter/cades_long.h"
#include "standins/cryptoadapter/gost_crypto.h"
#include "standins/cryptoadapter/key_pin.h"

namespace olm::cryptoadapter {

namespace {

using platform::TComObject;

constexpr std::uint32_t kErrCancelled = 0x20000059;

// Operation names as the service shows them after "Ошибка криптографии. ".
constexpr const char16_t* kOpCreate = u"Создание провайдера";
constexpr const char16_t* kOpSetParam = u"Установка параметра";
constexpr const char16_t* kOpAddCert = u"Добавление сертификата";
constexpr const char16_t* kOpFindCert = u"Поиск сертификата";
constexpr const char16_t* kOpSignData = u"Подпись данных";
constexpr const char16_t* kOpSignHash = u"Подпись хэша";
constexpr const char16_t* kOpNewKey = u"Создание ключа и запроса на сертификат";
constexpr const char16_t* kOpNewKeyForCert = u"Создание ключа и запроса для сертификата";
constexpr const char16_t* kOpExportKey = u"Экспорт ключа";
constexpr const char16_t* kOpUnsupported = u"Неподдерживаемая операция";

// Runs one operation: names it in the context and records what fails.
template <class TBody>
std::int32_t Guarded(ICallContext* context, const char16_t* operation, const char* recordName, TBody&& body) noexcept {
  // Without a context there is nowhere to put an error, so the operation is refused with 0, the
  // same value that every recorded failure gives.
  if (context == nullptr) return 0;
  context->SetOperation(operation);
  try {
    // A cancel requested under this record name stops the operation before its body runs. Just the
    // abort mark is set then, with no error code or text.
    if (CancelRequested(recordName)) {
      context->SetAbortError();
      return 0;
    }
    // The body's own value goes straight back to the caller: 1 for success, and for
    // IsCertificateKnown 0 is also a plain "not known" with no error in the context.
    return body();
  } catch (const EAdapterCancelled& e) {
    // A cancel raised inside the body, unlike one found before it started, leaves its code and
    // text in the context as well as the abort mark. The handler for EAdapterError sets no abort
    // mark, so the two must stay separate.
    context->SetError(e.Code(), Utf8ToUtf16(e.what()).c_str());
    context->SetAbortError();
  } catch (const EAdapterError& e) {
    context->SetError(e.Code(), Utf8ToUtf16(e.what()).c_str());
  } catch (const std::bad_alloc&) {
    // Also reached when the context's Alloc returns null, since the code that fills blocks turns
    // that into std::bad_alloc. The text is a literal, so reporting the shortage needs no
    // conversion.
    context->SetError(0x8007000E, u"Недостаточно памяти");
  } catch (const std::exception& e) {
    context->SetError(kErrFail, Utf8ToUtf16(e.what()).c_str());
  }
  // Reached from the handlers alone. OpenSSL keeps its errors in a queue per thread; what a failed
  // operation left there would otherwise turn up in the report of a later, unrelated failure on
  // the same thread.
  ERR_clear_error();
  return 0;
}

// A copy of `text` in a block of the context (valid until it is released).
char16_t* ContextText(ICallContext* context, const std::string& text) {
  // Converted first because the block is measured in UTF-16 units, not UTF-8 bytes: "Да" takes 4
  // bytes in UTF-8 but 2 units here.
  const std::u16string text16 = Utf8ToUtf16(text);
  auto* block = static_cast<char16_t*>(context->Alloc(static_cast<std::uint32_t>(text16.size() + 1), sizeof(char16_t)));
  // Raised instead of returning null, so that Guarded records the shortage and the caller is not
  // told of success with an empty result.
  if (block == nullptr) throw std::bad_alloc();
  std::copy(text16.begin(), text16.end(), block);
  return block;
}

std::string Trimmed(std::string text) {
  // For "  a b \r\n" the first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3
  // characters remain: "a b". Text of nothing but blanks must leave early, as the subtraction has
  // no valid position to work with.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Extended key usage OIDs separated by ";" or ",".
std::vector<std::string> ParseUsages(const std::string& text) {
  std::vector<std::string> usages;
  std::size_t start = 0;
  // The bound includes size() itself, where substr still gives an empty piece. For "1.2;1.3" the
  // pieces end at 3 and 7, and start becomes 4 and then 8, which ends the loop. Empty text makes
  // one round and yields no usages; a trailing or doubled separator is skipped the same way.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(";,", start), text.size());
    const std::string oid = Trimmed(text.substr(start, end - start));
    if (!oid.empty()) {
      // The 1 makes OpenSSL accept dotted numbers only, so a name such as "clientAuth" is refused.
      // The object serves just to test the text and is freed again; the list keeps the text.
      ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
      ERR_clear_error();
      if (object == nullptr)
        throw EAdapterError(kErrInvalidArg, "CX509ExtensionEnhancedKeyUsage::InitializeFromValue: " + oid);
      ASN1_OBJECT_free(object);
      usages.push_back(oid);
    }
    start = end + 1;
  }
  return usages;
}

// Subject attribute names: the system's short names, OpenSSL's names, dotted OIDs.
ASN1_OBJECT* AttributeType(const std::string& name) {
  // Built once, on the first call, and only read afterwards. The keys must be upper case, because
  // the name is raised to upper case before the search.
  static const std::map<std::string, const char*> kShortNames = {
      {"CN", "2.5.4.3"},       {"L", "2.5.4.7"},  {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
      {"E", "1.2.840.113549.1.9.1"}, {"C", "2.5.4.6"}, {"S", "2.5.4.8"}, {"STREET", "2.5.4.9"},
      {"T", "2.5.4.12"},       {"G", "2.5.4.42"}, {"I", "2.5.4.43"}, {"SN", "2.5.4.4"},
      {"DC", "0.9.2342.19200300.100.1.25"},       {"SERIALNUMBER", "2.5.4.5"},
  };
  std::string upper = name;
  // The cast to unsigned char matters: a name may hold UTF-8 bytes above 127, and std::toupper is
  // undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto known = kShortNames.find(upper);
  ASN1_OBJECT* object = OBJ_txt2obj(known != kShortNames.end() ? known->second : name.c_str(), 0);
  ERR_clear_error();
  // Past this check the caller owns the object and has to free it with ASN1_OBJECT_free.
  if (object == nullptr) throw EAdapterError(kErrInvalidArg, "Неизвестный атрибут имени \"" + name + "\"");
  return object;
}

// The key of a known certificate: its issuer and serial as the contract gives them.
std::pair<std::u16string, std::u16string> CertificateKey(const char16_t* issuer, const char16_t* serial) {
  // A null text counts as an empty one. The texts are compared exactly as given and are not
  // checked against the certificate's own fields, so a later call must spell issuer and serial
  // just as AddCertificate received them.
  return {issuer != nullptr ? issuer : u"", serial != nullptr ? serial : u""};
}

// Holds the settings and certificates that the service hands over first, through SetParam and
// AddCertificate; the signing and key operations then find them by name or by issuer and serial.
// Private keys are not kept here but looked up in the containers for each signature. The public
// methods run inside Guarded, while the private ones simply throw and rely on it.
class TGostProvider final : public TComObject<IOrvCryptoProvider> {
 public:
  TGostProvider(std::string name, std::uint32_t version, ICryptoCallback* callback)
      : FName(std::move(name)), FVersion(version), FCallback(callback) {}

  std::int32_t SetParam(ICallContext* context, const char16_t* name, const char16_t* value) noexcept override {
    return Guarded(context, kOpSetParam, "SetParam", [&] {
      const std::string key = Utf16ToUtf8(name);
      const std::string text = Utf16ToUtf8(value);
      if (RecordingCalls()) RecordCall("SetParam " + key + "=" + text);
      if (key.empty()) throw EAdapterError(kErrInvalidArg, "Пустое имя параметра");
      // Names and values are converted before the lock is taken, so it covers just the map.
      const std::lock_guard lock(FLock);
      // A repeated name replaces the old value. The value is not checked here; a wrong one shows
      // up in the operation that reads it.
      FParams[key] = text;
      return 1;
    });
  }

  std::int32_t AddCertificate(ICallContext* context, const char16_t* issuer, const char16_t* serial,
                              const std::uint8_t* cert, std::uint32_t certLength, std::uint32_t reserved,
                              std::uint32_t flags, const char16_t* text) noexcept override {
    return Guarded(context, kOpAddCert, "AddCertificate", [&] {
      RecordCall("AddCertificate " + Utf16ToUtf8(serial) + " " + std::to_string(certLength) + " " +
                 std::to_string(reserved) + " " + std::to_string(flags) + " '" + Utf16ToUtf8(text) + "'");
      if (cert == nullptr || certLength == 0) throw EAdapterError(kErrInvalidArg, "Нет данных сертификата");
      // Parsed before locking, so malformed data raises without touching the map or holding up
      // other threads.
      PX509 parsed = ParseCertificate(cert, certLength);
      const std::lock_guard lock(FLock);
      // Ownership passes from the unique pointer to a shared one that frees with X509_free. Adding
      // the same issuer and serial again replaces the entry, while an operation already using the
      // old certificate keeps it alive through its own pointer.
      FCertificates[CertificateKey(issuer, serial)] = std::shared_ptr<X509>(parsed.release(), X509_free);
      return 1;
    });
  }

  std::int32_t IsCertificateKnown(ICallContext* context, const char16_t* issuer, const char16_t* serial,
                                  std::uint32_t, std::uint32_t) noexcept override {
    return Guarded(context, kOpFindCert, "IsCertificateKnown", [&] {
      // The serial is converted for the record only when calls are being recorded, which keeps
      // this frequent lookup free of text conversion.
      if (RecordingCalls()) RecordCall("IsCertificateKnown " + Utf16ToUtf8(serial));
      const std::lock_guard lock(FLock);
      return FCertificates.count(CertificateKey(issuer, serial)) != 0 ? 1 : 0;
    });
  }

  std::int32_t SignData(ICallContext* context, const std::uint8_t* data, std::uint32_t length,
                        const char16_t* issuer, const char16_t* serial, std::uint32_t, std::uint32_t,
                        std::uint8_t** signature, std::uint32_t* signatureLength) noexcept override {
    return Guarded(context, kOpSignData, "SignData", [&] {
      if (RecordingCalls()) RecordCall("SignData " + Utf16ToUtf8(serial) + " " + std::to_string(length));
      // The flag true makes Sign compute the digest of the bytes itself; SignHash passes false,
      // and the bytes are then taken as the finished digest.
      return Sign(context, data, length, issuer, serial, true, signature, signatureLength);
    });
  }

  std::int32_t SignHash(ICallContext* context, const std::uint8_t* hash, std::uint32_t length,
                        const char16_t* issuer, const char16_t* serial, std::uint32_t, std::uint32_t,
                        std::uint8_t** signature, std::uint32_t* signatureLength) noexcept override {
    return Guarded(context, kOpSignHash, "SignHash", [&] {
      if (RecordingCalls()) RecordCall("SignHash " + Utf16ToUtf8(serial) + " " + std::to_string(length));
      return Sign(context, hash, length, issuer, serial, false, signature, signatureLength);
    });
  }

  std::int32_t GenerateKeyRequest(ICallContext* context, const char16_t* serial, const char16_t* const* names,
                                  const char16_t* const* values, std::uint32_t count, const char16_t* usage,
                                  TBool32 exportable, char16_t** id, char16_t** request,
                                  char16_t** container) noexcept override {
    return Guarded(context, kOpNewKey, "GenerateKeyRequest", [&] {
      RecordCall("GenerateKeyRequest " + Utf16ToUtf8(serial) + " " + std::to_string(count) + " '" +
                 Utf16ToUtf8(usage) + "' " + std::to_string(exportable));
      // Null name and value arrays are accepted when count is 0, which gives an empty subject. The
      // outputs are checked before the key pair is made, so a bad call leaves no new container
      // behind.
      if (id == nullptr || request == nullptr || container == nullptr || (count > 0 && (!names || !values)))
        throw EAdapterError(kErrInvalidArg, "Неверные аргументы");
      X509_NAME* subject = X509_NAME_new();
      // Owns the name from here on, because the loop, the usage parsing and the key creation can
      // all throw.
      std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> subjectOwner(subject, X509_NAME_free);
      for (std::uint32_t i = 0; i < count; ++i) {
        ASN1_OBJECT* type = AttributeType(Utf16ToUtf8(names[i]));
        const std::string value = Utf16ToUtf8(values[i]);
        // The -1 appends the entry and the 0 puts it in a relative name of its own, so the subject
        // keeps the order of the caller's arrays.
        const int added = X509_NAME_add_entry_by_OBJ(subject, type, MBSTRING_UTF8,
                                                     reinterpret_cast<const unsigned char*>(value.data()),
                                                     static_cast<int>(value.size()), -1, 0);
        // Freed before the result is tested, so that the failing path releases it too. OpenSSL
        // stores its own copy in the entry.
        ASN1_OBJECT_free(type);
        if (!added) RaiseOpenSsl("Атрибут \"" + Utf16ToUtf8(names[i]) + "\"");
      }
      // Parsed before MakeKeyAndRequest, so that a bad OID raises while no key has been stored
      // yet.
      const std::vector<std::string> usages = ParseUsages(Utf16ToUtf8(usage));
      const TNewRequest made = MakeKeyAndRequest(NewKeyKind(), subject, usages, exportable != 0);
      // The caller's serial comes back as the id; without one the new container's name serves as
      // the id as well.
      std::string serialText = Utf16ToUtf8(serial);
      *id = ContextText(context, serialText.empty() ? made.Container : serialText);
      *request = ContextText(context, made.Request);
      *container = ContextText(context, made.Container);
      return 1;
    });
  }

  std::int32_t GenerateKeyRequestForCert(ICallContext* context, const char16_t* issuer, const char16_t* serial,
                                         TBool32 exportable, char16_t** id, char16_t** request,
                                         char16_t** container) noexcept override {
    return Guarded(context, kOpNewKeyForCert, "GenerateKeyRequestForCert", [&] {
      RecordCall("GenerateKeyRequestForCert " + Utf16ToUtf8(serial) + " " + std::to_string(exportable));
      if (id == nullptr || request == nullptr || container == nullptr)
        throw EAdapterError(kErrInvalidArg, "Неверные аргументы");
      // The shared pointer keeps the certificate alive to the end of the operation. The public key
      // and the subject taken from it below are borrowed and not freed here.
      const std::shared_ptr<X509> cert = KnownCertificate(issuer, serial);
      std::vector<std::string> usages;
      // The decoded list is a separate object, freed after the loop. A certificate without the
      // extension gives null, and the new request is then made with an empty list of usages.
      if (auto* usage = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(usage); ++i) {
          char oid[128];
          // The 1 asks for the dotted number even where OpenSSL knows a name, which is the form
          // that MakeKeyAndRequest expects.
          OBJ_obj2txt(oid, sizeof oid, sk_ASN1_OBJECT_value(usage, i), 1);
          usages.push_back(oid);
        }
        EXTENDED_KEY_USAGE_free(usage);
      }
      // Looking for an absent extension is a normal case, so whatever it left in the error queue
      // is dropped.
      ERR_clear_error();
      // The new key is of the certificate's own algorithm and length; an old key
      // protected by a PIN is opened with it (the holder agrees) and passes it on.
      EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
      ERR_clear_error();
      // Comes before the new key pair is made: a missing old container, a cancelled question or a
      // wrong PIN raises here and leaves no new container behind. An empty result means the old
      // key had no PIN, and the new container is then made without one.
      const TPinText pin = PinOfOldKey(cert.get());
      const TNewRequest made = MakeKeyAndRequest(KeyKindOfKey(certKey), X509_get_subject_name(cert.get()), usages,
                                                 exportable != 0, pin.Empty() ? nullptr : &pin);
      *id = ContextText(context, made.Container);
      *request = ContextText(context, made.Request);
      *container = ContextText(context, made.Container);
      return 1;
    });
  }

  std::int32_t ExportKey(ICallContext* context, const char16_t* container, char16_t** pem) noexcept override {
    return Guarded(context, kOpExportKey, "ExportKey", [&] {
      RecordCall("ExportKey " + Utf16ToUtf8(container));
      // Checked before the container is touched, so no private key is read when there is nowhere
      // to return it.
      if (pem == nullptr) throw EAdapterError(kErrInvalidArg, "Неверные аргументы");
      *pem = ContextText(context, ExportContainerKey(Utf16ToUtf8(container)));
      return 1;
    });
  }

// Defines one refusing method per number: OLM_UNSUPPORTED(6) gives Operation6, recorded as
// "Operation6" and failing with kErrNotImplemented. The lambda must state its return type, because
// a body that only throws would be deduced as void and Guarded could not return its value.
// `override` makes the compiler check that the interface declares each of them.
#define OLM_UNSUPPORTED(n)                                                         \
  std::int32_t Operation##n(ICallContext* context) noexcept override {             \
    return Guarded(context, kOpUnsupported, "Operation" #n, [] () -> std::int32_t { \
      throw EAdapterError(kErrNotImplemented, "Операция " #n " не поддерживается"); \
    });                                                                            \
  }
  // To support one of these operations, remove its line here and write the method out; keeping
  // both would define it twice.
  OLM_UNSUPPORTED(1)
  OLM_UNSUPPORTED(6)
  OLM_UNSUPPORTED(8)
  OLM_UNSUPPORTED(9)
  OLM_UNSUPPORTED(10)
  OLM_UNSUPPORTED(11)
  OLM_UNSUPPORTED(12)
  OLM_UNSUPPORTED(13)
  OLM_UNSUPPORTED(17)
  OLM_UNSUPPORTED(18)
  OLM_UNSUPPORTED(19)
  OLM_UNSUPPORTED(20)
  OLM_UNSUPPORTED(21)
  OLM_UNSUPPORTED(22)
  OLM_UNSUPPORTED(23)
  OLM_UNSUPPORTED(24)
  OLM_UNSUPPORTED(25)
  OLM_UNSUPPORTED(26)
  OLM_UNSUPPORTED(27)
  OLM_UNSUPPORTED(28)
  OLM_UNSUPPORTED(29)
  OLM_UNSUPPORTED(30)
#undef OLM_UNSUPPORTED

 private:
  // Returns a copy, so the text stays valid if another thread sets the parameter again. An unset
  // parameter and one set to "" look the same to the callers. FLock is not recursive, so this must
  // not be called with it held.
  std::string Param(const std::string& name) {
    const std::lock_guard lock(FLock);
    const auto found = FParams.find(name);
    return found != FParams.end() ? found->second : std::string();
  }

  // The kind of new keys: "KEY_ALG_ID" when set, else the kind that signs with the
  // digest of "HASH_ALG_ID" (GOST R 34.10-2012 256 bits when neither is set).
  const TKeyKind& NewKeyKind() {
    const std::string keyOid = Param("KEY_ALG_ID");
    // A set key algorithm wins, and the digest parameter is then not looked at. With "KEY_ALG_ID"
    // unset and "HASH_ALG_ID" equal to "1.2.643.2.2.9", the new key is a GOST R 34.10-2001 one.
    if (!keyOid.empty()) return KeyKindByOid(keyOid);
    const std::string hashOid = Param("HASH_ALG_ID");
    return KeyKindByDigest(DigestByOid(hashOid.empty() ? "1.2.643.7.1.1.2.2" : hashOid));
  }

  std::shared_ptr<X509> KnownCertificate(const char16_t* issuer, const char16_t* serial) {
    const std::lock_guard lock(FLock);
    const auto found = FCertificates.find(CertificateKey(issuer, serial));
    if (found == FCertificates.end())
      throw EAdapterError(kErrNotFound, "Сертификат " + Utf16ToUtf8(serial) + " не найден");
    // Hands out shared ownership, so the lock can be let go at once and the certificate still
    // outlives a replacement made by another thread during a long signature or PIN question.
    return found->second;
  }

  // Finds the certificate, opens its key, settles the digest, and then writes one of three forms:
  // CAdES when "CADES_SIGN_TYPE" is set, plain CMS when "PKCS7_SIGN" is "1", else the raw
  // signature. The outputs are written at the very end, so a failure leaves them as they were.
  // FLock is not held while the key is opened or used, since that may wait for a person to enter
  // the PIN.
  std::int32_t Sign(ICallContext* context, const std::uint8_t* bytes, std::uint32_t length, const char16_t* issuer,
                    const char16_t* serial, bool hashData, std::uint8_t** signature, std::uint32_t* signatureLength) {
    // Null bytes are allowed with length 0, which stands for empty data.
    if (signature == nullptr || signatureLength == nullptr || (bytes == nullptr && length > 0))
      throw EAdapterError(kErrInvalidArg, "Неверные аргументы");
    const std::shared_ptr<X509> cert = KnownCertificate(issuer, serial);
    const PKey key = FindKeyForCertificate(cert.get(), PinSource(cert.get()));
    const std::string hashOid = Param("HASH_ALG_ID");
    // The default here is the digest that goes with GOST R 34.10-2001 keys, unlike the 2012
    // default for new keys. To sign with a 2012 key, "HASH_ALG_ID" has to be set, or the check
    // below refuses the key.
    const EVP_MD* md = DigestByOid(hashOid.empty() ? "1.2.643.2.2.9" : hashOid);
    if (!FitsKey(md, key.get()))
      throw EAdapterError(kErrBadAlgId, "Алгоритм хэширования " + hashOid + " не подходит к ключу сертификата");
    const TBytes input(bytes, bytes + length);
    const TBytes hash = hashData ? Digest(md, input) : input;
    // Matters for SignHash, whose bytes come ready-made: with the 256-bit digest
    // "1.2.643.7.1.1.2.2" exactly 32 bytes pass, and an empty hash is refused.
    if (hash.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
      throw EAdapterError(kErrBadHash, "Длина хэша не соответствует алгоритму хэширования");

    TBytes result;
    const std::string cadesType = Param("CADES_SIGN_TYPE");
    // Tested first, so a CAdES type takes precedence over "PKCS7_SIGN", whatever that is set to.
    if (!cadesType.empty()) {
      const ECadesForm form = CadesFormByName(cadesType);
      // The bit comes from the version given to CreateProvider, so a provider made without it
      // refuses CAdES however its parameters are set.
      if ((FVersion & kCryptoLibraryCadesBit) == 0)
        throw EAdapterError(kErrInvalidArg, "Провайдер создан без поддержки CAdES");
      // CAdES is built in two steps: basic signed data carrying the signing certificate attribute,
      // then its extension to the requested form, which is also given the time stamp server's
      // setting. The certificate is included only for the exact value "1".
      result = CmsSign(cert.get(), key.get(), md, hash, Param("PKCS7_INCLUDE_CERTIFICATE") == "1", true);
      result = ExtendCades(result, cert.get(), form, Param("CADES_TIME_STAMP_SERVER"), md);
    } else if (Param("PKCS7_SIGN") == "1") {
      result = CmsSign(cert.get(), key.get(), md, hash, Param("PKCS7_INCLUDE_CERTIFICATE") == "1", false);
    } else {
      result = RawSign(key.get(), hash);
    }
    // The result is copied into a block of the context because the local vector ends with this
    // call, while the caller reads the signature after it.
    auto* block = static_cast<std::uint8_t*>(context->Alloc(static_cast<std::uint32_t>(result.size()), 1));
    if (block == nullptr) throw std::bad_alloc();
    std::copy(result.begin(), result.end(), block);
    *signature = block;
    *signatureLength = static_cast<std::uint32_t>(result.size());
    return 1;
  }

  // Asks the service for a protected container's PIN, naming the certificate's owner
  // (read only then: an open container needs no name). Used while `cert` lives.
  TPinSource PinSource(X509* cert) {
    return [this, cert](const std::string& container) {
      return AskKeyPin(FCallback.Get(), container, SubjectCommonName(cert));
    };
  }

  // The PIN of the certificate's key when its container is protected (checked by
  // opening it), else an empty text.
  TPinText PinOfOldKey(X509* cert) {
    // Raises kErrKeysetNotFound when no container holds the certificate's key, so a request for a
    // certificate can be made only where its old key is present.
    const TContainerRef old = FindContainerForCertificate(cert);
    if (!old.NeedsPin) return {};
    TPinText pin = PinSource(cert)(old.Name);
    // Called just for its check: a wrong PIN raises, and the opened key is freed at once because
    // the returned pointer is not kept.
    OpenPinContainer(old.Name, pin, SubjectCommonName(cert));
    return pin;
  }

  const std::string FName;
  // The value as given to CreateProvider, with the CAdES bit still in it; Sign tests that bit.
  const std::uint32_t FVersion;
  const platform::TComPtr<ICryptoCallback> FCallback;  // the service's; asked for PINs
  std::mutex FLock;  // the service may call one provider from several threads
  std::map<std::string, std::string> FParams;
  // By CertificateKey: looked up at every signature, without converting the texts.
  std::map<std::pair<std::u16string, std::u16string>, std::shared_ptr<X509>> FCertificates;
};

}  // namespace

}  // namespace olm::cryptoadapter

using olm::cryptoadapter::Guarded;

OLM_COM_EXPORT void CreateProvider(olm::ICallContext* pCallContext, const char16_t* pcwsProvName,
                                   olm::ICryptoCallback* pCryptoCallback, std::uint32_t version,
                                   olm::IOrvCryptoProvider** ppCryptoDlg) {
  using namespace olm::cryptoadapter;
  // The result is dropped because the export returns nothing: the caller learns of a failure from
  // the context.
  Guarded(pCallContext, kOpCreate, "CreateProvider", [&] {
    const std::string name = Utf16ToUtf8(pcwsProvName);
    RecordCall("CreateProvider " + name + " " + std::to_string(version));
    if (ppCryptoDlg == nullptr) throw EAdapterError(kErrInvalidArg, "Нет места для провайдера");
    *ppCryptoDlg = nullptr;
    // The CAdES bit is masked out before the comparison, so a caller may set it or not, while any
    // other difference is refused. The output is already null at this point, so a refusal here or
    // a missing engine leaves no stale pointer in it.
    if ((version & ~olm::kCryptoLibraryCadesBit) != olm::kCryptoLibraryVersion)
      throw EAdapterError(kErrInvalidArg, "Неподдерживаемая версия " + std::to_string(version));
    // Done before the provider is made, so that a missing engine is reported now and not at the
    // first signature.
    EnsureGostEngine();
    *ppCryptoDlg = new TGostProvider(name, version, pCryptoCallback);  // the caller owns this first reference
    return 1;
  });
}

// Takes no call context, so it does not go through Guarded and has no way to report an error to
// the caller.
OLM_COM_EXPORT void ReleaseLibrary() {
  olm::cryptoadapter::RecordCall("ReleaseLibrary");
  olm::cryptoadapter::ReleaseGostEngine();
}
