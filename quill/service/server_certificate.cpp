/*
 * Makes a P-256 key and a certificate signed with that same key, turns both into PEM text in
 * memory, and only then touches the folder, so a failure in the OpenSSL steps leaves existing
 * files as they were. The key, the certificate and the memory buffers are held by owning pointers,
 * and Check turns a failed step into an exception that names it.
 */
#include "quill/service/server_certificate.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "platform/durable_file.h"
#include "platform/exception.h"

namespace olm {

namespace {

// In seconds this is 825 * 86400 = 71280000, computed as long; where long has 32 bits, more than
// 24855 days would overflow.
constexpr long kValidDays = 825;

template <class T, void (*Free)(T*)>
struct TOsslDeleter {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TOsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TOsslDeleter<X509, X509_free>>;
using TBio = std::unique_ptr<BIO, TOsslDeleter<BIO, BIO_free_all>>;

void Check(bool ok, const char* what) {
  if (!ok) throw Exception(std::string("Не удалось создать сертификат сервиса: ") + what);
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject, as it signs itself. The value "hash" is computed
  // from its public key, so the key must be set before that extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  Check(added == 1, value);
}

TCert MakeCertificate(EVP_PKEY* key) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(number);
  // Starts an hour back, so a client whose clock is slightly slow still accepts a new certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, text("Olm"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text("localhost"), -1, -1, 0);
  // Copies the name as it stands, so this must follow the entries above.
  Check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  // Browsers match the address against these names, not the CN, so both ways of reaching the
  // service are listed.
  AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Comes last, since the signature covers the fields set above; X509_sign returns the signature's
  // size, hence > 0.
  Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "signature");
  return cert;
}

template <class TWrite>
std::string Pem(TWrite write) {
  TBio bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied out before bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

void MakeServerCertificate(const std::filesystem::path& folder) {
  TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  const TCert cert = MakeCertificate(key.get());
  const std::string keyPem = Pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string certPem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  std::filesystem::create_directories(folder);
  using std::filesystem::perms;
  // These names must stay equal to kServerKeyFile and kServerCertificateFile, which the service
  // reads.
  platform::WriteFileDurably(folder / "srvkey.pem", keyPem, perms::owner_read | perms::owner_write);
  platform::WriteFileDurably(folder / "srvcert.pem", certPem,
                             perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

}  // namespace olm
