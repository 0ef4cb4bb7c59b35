#include "standins/cryptoadapter/gost_crypto.h"

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "standins/cryptoadapter/key_store_watch.h"

namespace olm::cryptoadapter {

namespace {

std::mutex gEngineLock;
ENGINE* gEngine = nullptr;

constexpr TKeyKind kKeyKinds[] = {
    {NID_id_GostR3410_2001, NID_id_GostR3411_94, "gost2001"},
    {NID_id_GostR3410_2012_256, NID_id_GostR3411_2012_256, "gost2012_256"},
    {NID_id_GostR3410_2012_512, NID_id_GostR3411_2012_512, "gost2012_512"},
};

std::string RandomHex(int bytes) {
  TBytes random(static_cast<std::size_t>(bytes));
  if (RAND_bytes(random.data(), bytes) != 1) RaiseOpenSsl("random");
  return HexText(random);
}

void WriteFileFully(const std::filesystem::path& file, const std::string& content) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw EAdapterError(kErrFail, "cannot create " + file.string());
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) {
      close(fd);
      throw EAdapterError(kErrFail, "cannot write " + file.string());
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!synced) throw EAdapterError(kErrFail, "cannot write " + file.string());
}

void MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || chmod(folder.c_str(), 0700) != 0) throw EAdapterError(kErrFail, "cannot create " + folder.string());
}

// The secret that wraps non-exportable keys: 32 random bytes in the key folder,
// made once (mode 0600, when `create`) and kept. Returned as hex text, the pass
// phrase of the keys' PKCS #8 encryption; empty when there is none.
std::string WrappingSecret(const std::filesystem::path& folder, bool create) {
  static std::mutex lock;
  const std::lock_guard guard(lock);
  const std::filesystem::path file = folder / ".olm-wrap";
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::ifstream in(file);
    std::string secret;
    if (in >> secret && secret.size() == 64) return secret;
    in.close();
    if (!create) return {};
    const std::filesystem::path staging = folder / (".olm-wrap." + RandomHex(4));
    WriteFileFully(staging, RandomHex(32) + "\n");
    // Another process may have made one meanwhile: keep the first.
    if (link(staging.c_str(), file.c_str()) != 0 && errno != EEXIST) {
      unlink(staging.c_str());
      throw EAdapterError(kErrFail, "cannot create " + file.string());
    }
    unlink(staging.c_str());
  }
  throw EAdapterError(kErrFail, "cannot read " + file.string());
}

// The key as PEM: plain PKCS #8 when exportable, else encrypted PKCS #8 that only
// this library (knowing the wrapping secret) opens.
std::string KeyPem(EVP_PKEY* key, bool exportable, const std::filesystem::path& folder) {
  BIO* bio = BIO_new(BIO_s_mem());
  bool written = bio != nullptr;
  if (written && exportable) {
    written = PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else if (written) {
    std::string secret = WrappingSecret(folder, true);
    written = PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), secret.data(),
                                            static_cast<int>(secret.size()), nullptr, nullptr);
    OPENSSL_cleanse(secret.data(), secret.size());
  }
  if (!written) {
    BIO_free(bio);
    RaiseOpenSsl("key encoding");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

// The key as PKCS #8 encrypted with the PIN: AES-256-CBC under a key that scrypt
// derives from the PIN (the parameters of `openssl pkcs8 -scrypt`).
std::string PinProtectedKeyPem(EVP_PKEY* key, const TPinText& pin) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  X509_ALGOR* pbe = info != nullptr ? PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16384, 8, 1)
                                    : nullptr;
  X509_SIG* encrypted = pbe != nullptr ? PKCS8_set0_pbe(pin.Text().data(), static_cast<int>(pin.Text().size()),
                                                        info, pbe)
                                       : nullptr;
  if (encrypted == nullptr) X509_ALGOR_free(pbe);  // PKCS8_set0_pbe takes it only on success
  PKCS8_PRIV_KEY_INFO_free(info);
  BIO* bio = encrypted != nullptr ? BIO_new(BIO_s_mem()) : nullptr;
  const bool written = bio != nullptr && PEM_write_bio_PKCS8(bio, encrypted);
  X509_SIG_free(encrypted);
  if (!written) {
    BIO_free(bio);
    RaiseOpenSsl("key encryption");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string PublicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || !PEM_write_bio_PUBKEY(bio, key)) {
    BIO_free(bio);
    RaiseOpenSsl("public key encoding");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

// Writes the key into a new container: a hidden folder filled first and renamed
// at the end, so that no container is ever seen half-written. With `pin` the key
// is protected by it (see FindKeyForCertificate for the container's files).
std::string StoreKey(EVP_PKEY* key, bool exportable, const TPinText* pin) {
  const std::filesystem::path folder = KeyContainersFolder();
  MakePrivateFolder(folder);
  const std::string pem = pin != nullptr ? PinProtectedKeyPem(key, *pin) : KeyPem(key, exportable, folder);
  const std::string name = "olm-" + RandomHex(8);
  const std::filesystem::path staging = folder / ("." + name + ".new");
  MakePrivateFolder(staging);
  try {
    WriteFileFully(staging / "key.pem", pem);
    WriteFileFully(staging / "exportable", exportable ? "1\n" : "0\n");
    if (pin != nullptr) {
      WriteFileFully(staging / "public.pem", PublicKeyPem(key));
      WriteFileFully(staging / "pin", "1\n");
    }
    std::filesystem::rename(staging, folder / name);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    throw;
  }
  return name;
}

bool IsWrappedKey(const std::string& pem) { return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos; }

std::string ReadTextFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A container's key, plain or wrapped; null when the file holds none we can read.
PKey ReadKeyFile(const std::filesystem::path& file) {
  const std::string pem = ReadTextFile(file);
  if (pem.empty()) return nullptr;
  std::string secret = IsWrappedKey(pem) ? WrappingSecret(file.parent_path().parent_path(), false) : std::string();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // With no callback the pass phrase is the text given (used only for a wrapped
  // key); never a null one, which would make OpenSSL ask on the terminal.
  PKey key(bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, secret.data()) : nullptr);
  BIO_free(bio);
  OPENSSL_cleanse(secret.data(), secret.size());
  ERR_clear_error();
  return key;
}

}  // namespace

void EnsureGostEngine() {
  const std::lock_guard lock(gEngineLock);
  if (gEngine != nullptr) return;
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine == nullptr || !ENGINE_init(engine)) {
    if (engine != nullptr) ENGINE_free(engine);
    RaiseOpenSsl("GOST engine");
  }
  if (!ENGINE_set_default(engine, ENGINE_METHOD_ALL)) {
    ENGINE_finish(engine);
    ENGINE_free(engine);
    RaiseOpenSsl("GOST engine");
  }
  gEngine = engine;
}

void ReleaseGostEngine() {
  const std::lock_guard lock(gEngineLock);
  if (gEngine == nullptr) return;
  // The engine stays registered in the crypto library (which keeps its module);
  // only this library's references go.
  ENGINE_finish(gEngine);
  ENGINE_free(gEngine);
  gEngine = nullptr;
}

namespace {

// The identifier of a dotted OID text; the texts seen are kept, as every signature
// names its digest.
int NidOfOid(const std::string& oid) {
  static std::mutex lock;
  static std::map<std::string, int, std::less<>> known;
  const std::lock_guard guard(lock);
  if (const auto found = known.find(oid); found != known.end()) return found->second;
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  const int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
  ASN1_OBJECT_free(object);
  ERR_clear_error();
  if (nid != NID_undef && known.size() < 64) known.emplace(oid, nid);
  return nid;
}

}  // namespace

const EVP_MD* DigestByOid(const std::string& oid) {
  const int nid = NidOfOid(oid);
  const EVP_MD* md = nid != NID_undef ? EVP_get_digestbynid(nid) : nullptr;
  if (md == nullptr) {
    ERR_clear_error();
    throw EAdapterError(kErrBadAlgId, "Неизвестный алгоритм хэширования " + oid);
  }
  return md;
}

bool FitsKey(const EVP_MD* md, EVP_PKEY* key) {
  const int keyNid = EVP_PKEY_get_base_id(key);
  for (const TKeyKind& kind : kKeyKinds)
    if (keyNid == kind.KeyNid) return EVP_MD_get_type(md) == kind.DigestNid;
  return false;
}

const TKeyKind& KeyKindByOid(const std::string& oid) {
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  const int nid = object != nullptr ? OBJ_obj2nid(object) : NID_undef;
  ASN1_OBJECT_free(object);
  ERR_clear_error();
  for (const TKeyKind& kind : kKeyKinds)
    if (kind.KeyNid == nid) return kind;
  throw EAdapterError(kErrBadAlgId, "Неизвестный алгоритм ключа " + oid);
}

const TKeyKind& KeyKindByDigest(const EVP_MD* md) {
  for (const TKeyKind& kind : kKeyKinds)
    if (EVP_MD_get_type(md) == kind.DigestNid) return kind;
  throw EAdapterError(kErrBadAlgId, "Алгоритм хэширования не подходит для ключей ГОСТ");
}

const TKeyKind& KeyKindOfKey(EVP_PKEY* key) {
  const int nid = key != nullptr ? EVP_PKEY_get_base_id(key) : NID_undef;
  for (const TKeyKind& kind : kKeyKinds)
    if (kind.KeyNid == nid) return kind;
  throw EAdapterError(kErrBadAlgId, "Ключ сертификата не является ключом ГОСТ");
}

TBytes Digest(const EVP_MD* md, const TBytes& data) {
  TBytes hash(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), hash.data(), &length, md, nullptr)) RaiseOpenSsl("digest");
  hash.resize(length);
  return hash;
}

PX509 ParseCertificate(const std::uint8_t* bytes, std::size_t length) {
  const unsigned char* p = bytes;
  PX509 cert(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (!cert) {
    // Text forms (PEM) are accepted as well.
    BIO* bio = BIO_new_mem_buf(bytes, static_cast<int>(length));
    cert.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  }
  ERR_clear_error();
  if (!cert) throw EAdapterError(kErrInvalidArg, "Данные не являются сертификатом");
  return cert;
}

TBytes RawSign(EVP_PKEY* key, const TBytes& hash) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t length = 0;
  if (context == nullptr || EVP_PKEY_sign_init(context) <= 0 ||
      EVP_PKEY_sign(context, nullptr, &length, hash.data(), hash.size()) <= 0) {
    EVP_PKEY_CTX_free(context);
    RaiseOpenSsl("signature");
  }
  TBytes signature(length);
  const bool signedOk = EVP_PKEY_sign(context, signature.data(), &length, hash.data(), hash.size()) > 0;
  EVP_PKEY_CTX_free(context);
  if (!signedOk) RaiseOpenSsl("signature");
  signature.resize(length);
  return signature;
}

TBytes CmsSign(X509* cert, EVP_PKEY* key, const EVP_MD* md, const TBytes& hash, bool includeCert, bool cades) {
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_PARTIAL | CMS_DETACHED);
  if (cms == nullptr) RaiseOpenSsl("CMS");
  const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (includeCert ? 0u : CMS_NOCERTS) |
                             (cades ? CMS_CADES : 0u);
  CMS_SignerInfo* signer = CMS_add1_signer(cms, cert, key, md, flags);
  // The content is never seen here: its digest goes in as the message digest.
  const bool ok = signer != nullptr &&
                  CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                              OBJ_nid2obj(NID_pkcs7_data), -1) &&
                  CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, hash.data(),
                                              static_cast<int>(hash.size())) &&
                  CMS_SignerInfo_sign(signer);
  unsigned char* der = nullptr;
  const int length = ok ? i2d_CMS_ContentInfo(cms, &der) : -1;
  CMS_ContentInfo_free(cms);
  if (length <= 0) RaiseOpenSsl("CMS");
  TBytes result(der, der + length);
  OPENSSL_free(der);
  return result;
}

namespace {

// Parsed keys of the containers (the keys of open containers, the public keys of
// protected ones), by file, kept while the file's size and time stay the same:
// parsing a PEM key through the decoders costs far more than a signature, and a
// signing service signs many documents with one key.
struct TCachedKey {
  timespec Time{};
  off_t Size = 0;
  std::shared_ptr<EVP_PKEY> Key;  // null: the file holds no key we can read
};

std::mutex gKeyCacheLock;
std::map<std::filesystem::path, TCachedKey>& KeyCache() {
  static std::map<std::filesystem::path, TCachedKey> cache;
  return cache;
}

std::shared_ptr<EVP_PKEY> CachedKeyFile(const std::filesystem::path& file, PKey (*read)(const std::filesystem::path&)) {
  struct stat st {};  // one call for both the time and the size
  if (::stat(file.c_str(), &st) != 0) return nullptr;
  std::lock_guard lock(gKeyCacheLock);
  TCachedKey& entry = KeyCache()[file];
  if (!entry.Key || entry.Time.tv_sec != st.st_mtim.tv_sec || entry.Time.tv_nsec != st.st_mtim.tv_nsec ||
      entry.Size != st.st_size) {
    entry.Key = std::shared_ptr<EVP_PKEY>(read(file).release(), EVP_PKEY_free);
    entry.Time = st.st_mtim;
    entry.Size = st.st_size;
  }
  return entry.Key;
}

std::shared_ptr<EVP_PKEY> CachedKey(const std::filesystem::path& file) { return CachedKeyFile(file, ReadKeyFile); }

// A public key file; null when it holds none we can read.
PKey ReadPublicKeyFile(const std::filesystem::path& file) {
  const std::string pem = ReadTextFile(file);
  BIO* bio = pem.empty() ? nullptr : BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PKey key(bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(bio);
  ERR_clear_error();
  return key;
}

}  // namespace

namespace {

bool NeedsPin(const std::filesystem::path& container) {
  std::error_code error;
  return std::filesystem::exists(container / "pin", error);
}

// Walks the containers: `found` gets each container's folder with its public key
// (an open container's key itself) and stops the walk by returning true.
template <class TFound>
bool ForEachContainer(TFound&& found) {
  std::error_code error;
  const std::filesystem::path folder = KeyContainersFolder();
  if (!std::filesystem::is_directory(folder, error)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(".")) continue;  // a container being written
    if (NeedsPin(entry.path())) {
      const std::shared_ptr<EVP_PKEY> publicKey = CachedKeyFile(entry.path() / "public.pem", ReadPublicKeyFile);
      if (publicKey && found(entry.path(), publicKey, true)) return true;
    } else {
      const std::shared_ptr<EVP_PKEY> key = CachedKey(entry.path() / "key.pem");
      if (key && found(entry.path(), key, false)) return true;
    }
    ERR_clear_error();
  }
  return false;
}

[[noreturn]] void RaiseNoKey() { throw EAdapterError(kErrKeysetNotFound, "Закрытый ключ сертификата не найден"); }

// A container and the key read from it: the key itself for an open container, the
// public key for a protected one.
struct TContainerKey {
  TContainerRef Ref;
  std::shared_ptr<EVP_PKEY> Key;
  std::uint64_t CheckedAt = 0;  // the key store's moment of the last check; 0: check again
};

// The container last found for each public key (by the key's bits as the
// certificate holds them), checked again at a use after anything in the key store
// changed (at every use when the store cannot be watched): the containers are walked
// only when it no longer holds that key. The key object kept with it is the one
// found equal to the certificate's; the file cache hands out the same object while
// the file is unchanged, and that one needs no comparison again.
std::mutex gContainerCacheLock;
std::map<std::string, TContainerKey>& ContainerCache() {
  static std::map<std::string, TContainerKey> cache;
  return cache;
}

std::string PublicKeyBits(X509* cert) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
  if (bits == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)),
                     static_cast<std::size_t>(ASN1_STRING_length(bits)));
}

// The key container `known` holds now when it still holds `publicKey` (protected or
// not as it was); null otherwise.
std::shared_ptr<EVP_PKEY> KeyStillHeld(const TContainerKey& known, EVP_PKEY* publicKey) {
  const std::filesystem::path container = KeyContainersFolder() / known.Ref.Name;
  if (NeedsPin(container) != known.Ref.NeedsPin) return nullptr;
  std::shared_ptr<EVP_PKEY> key = known.Ref.NeedsPin ? CachedKeyFile(container / "public.pem", ReadPublicKeyFile)
                                                     : CachedKey(container / "key.pem");
  if (!key || (key != known.Key && EVP_PKEY_eq(key.get(), publicKey) != 1)) return nullptr;
  return key;
}

TContainerKey FindContainerKey(X509* cert) {
  EVP_PKEY* publicKey = X509_get0_pubkey(cert);
  if (publicKey == nullptr) {
    ERR_clear_error();  // a key it cannot decode leaves an entry behind
    RaiseNoKey();
  }
  const std::string bits = PublicKeyBits(cert);
  std::optional<TContainerKey> known;
  {
    std::lock_guard lock(gContainerCacheLock);
    const auto it = ContainerCache().find(bits);
    if (it != ContainerCache().end()) known = it->second;
  }
  if (known) {
    const std::filesystem::path folder = KeyContainersFolder();
    TKeyStoreWatch& watch = KeyStoreWatch();
    const std::uint64_t now = watch.Moment(folder);  // also makes the watch
    if (now != 0 && known->CheckedAt == now) return *known;
    const std::uint64_t moment = watch.Watch(folder / known->Ref.Name) ? watch.Moment(folder) : 0;
    if (std::shared_ptr<EVP_PKEY> key = KeyStillHeld(*known, publicKey)) {
      ERR_clear_error();
      known->Key = std::move(key);
      known->CheckedAt = moment;
      std::lock_guard lock(gContainerCacheLock);
      ContainerCache()[bits] = *known;
      return *known;
    }
  }
  TContainerKey result;
  const bool found = ForEachContainer(
      [&](const std::filesystem::path& container, const std::shared_ptr<EVP_PKEY>& key, bool needsPin) {
        if (EVP_PKEY_eq(key.get(), publicKey) != 1) return false;
        result = {{container.filename().string(), needsPin}, key};
        return true;
      });
  ERR_clear_error();
  std::lock_guard lock(gContainerCacheLock);
  if (!found) {
    ContainerCache().erase(bits);
    RaiseNoKey();
  }
  ContainerCache()[bits] = result;
  return result;
}

}  // namespace

TContainerRef FindContainerForCertificate(X509* cert) { return FindContainerKey(cert).Ref; }

PKey OpenPinContainer(const std::string& name, const TPinText& pin, const std::string& owner) {
  const std::string pem = ReadTextFile(KeyContainersFolder() / name / "key.pem");
  if (pem.empty()) RaiseNoKey();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // The PIN is the pass phrase given as text: never a null one, which would make
  // OpenSSL ask on the terminal.
  std::string passPhrase = pin.Text();
  PKey key(bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, passPhrase.data()) : nullptr);
  OPENSSL_cleanse(passPhrase.data(), passPhrase.size());
  BIO_free(bio);
  ERR_clear_error();
  if (!key)
    throw EAdapterError(kErrWrongPin, "Неверный PIN-код ключа \"" + owner + "\" (контейнер \"" + name + "\")");
  return key;
}

PKey FindKeyForCertificate(X509* cert, const TPinSource& askPin) {
  const TContainerKey found = FindContainerKey(cert);
  if (found.Ref.NeedsPin) {
    const TPinText pin = askPin(found.Ref.Name);
    return OpenPinContainer(found.Ref.Name, pin, SubjectCommonName(cert));
  }
  EVP_PKEY_up_ref(found.Key.get());
  return PKey(found.Key.get());
}

std::string SubjectCommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  unsigned char* text = nullptr;
  const int length = index >= 0 ? ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)))
                                : -1;
  std::string name = length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) : "";
  OPENSSL_free(text);
  ERR_clear_error();
  return name;
}

std::string ExportContainerKey(const std::string& name) {
  const std::filesystem::path file = KeyContainersFolder() / name / "key.pem";
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with("."))
    throw EAdapterError(kErrKeysetNotFound, "Контейнер ключа \"" + name + "\" не найден");
  const std::string pem = ReadTextFile(file);
  if (pem.empty()) throw EAdapterError(kErrKeysetNotFound, "Контейнер ключа \"" + name + "\" не найден");
  if (NeedsPin(file.parent_path())) throw EAdapterError(kErrBadKeyState, "Ключ защищён PIN-кодом и не экспортируется");
  if (IsWrappedKey(pem)) throw EAdapterError(kErrBadKeyState, "Ключ создан неэкспортируемым");
  return pem;
}

TNewRequest MakeKeyAndRequest(const TKeyKind& kind, X509_NAME* subject, const std::vector<std::string>& usages,
                              bool exportable, const TPinText* pin) {
  const EVP_MD* md = EVP_get_digestbynid(kind.DigestNid);
  if (md == nullptr) RaiseOpenSsl("digest");
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(kind.KeyNid, nullptr);
  EVP_PKEY* rawKey = nullptr;
  const bool generated = context != nullptr && EVP_PKEY_keygen_init(context) > 0 &&
                         EVP_PKEY_CTX_ctrl_str(context, "paramset", "A") > 0 &&
                         EVP_PKEY_keygen(context, &rawKey) > 0;
  EVP_PKEY_CTX_free(context);
  PKey key(rawKey);
  if (!generated) RaiseOpenSsl("key generation");

  X509_REQ* request = X509_REQ_new();
  STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
  bool ok = request != nullptr && extensions != nullptr && X509_REQ_set_version(request, 0) &&
            X509_REQ_set_subject_name(request, subject) && X509_REQ_set_pubkey(request, key.get());
  if (ok && !usages.empty()) {
    EXTENDED_KEY_USAGE* usage = sk_ASN1_OBJECT_new_null();
    for (const std::string& oid : usages) sk_ASN1_OBJECT_push(usage, OBJ_txt2obj(oid.c_str(), 1));
    X509_EXTENSION* extension = X509V3_EXT_i2d(NID_ext_key_usage, 0, usage);
    sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free);
    ok = extension != nullptr && sk_X509_EXTENSION_push(extensions, extension) > 0;
    if (!ok) X509_EXTENSION_free(extension);
    ok = ok && X509_REQ_add_extensions(request, extensions);
  }
  ok = ok && X509_REQ_sign(request, key.get(), md) > 0;
  unsigned char* der = nullptr;
  const int length = ok ? i2d_X509_REQ(request, &der) : -1;
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  X509_REQ_free(request);
  if (length <= 0) RaiseOpenSsl("certificate request");
  const TBytes encoded(der, der + length);
  OPENSSL_free(der);
  // The key is stored only once the request exists.
  return {StoreKey(key.get(), exportable, pin), Base64Lines(encoded)};
}

}  // namespace olm::cryptoadapter
