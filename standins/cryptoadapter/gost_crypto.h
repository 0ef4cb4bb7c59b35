#pragma once
// The GOST work of the adapter library on OpenSSL and its GOST engine: digests,
// raw and CMS signatures, key pairs in key containers, PKCS #10 requests.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standins/cryptoadapter/adapter_support.h"

namespace olm::cryptoadapter {

struct TPKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TX509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using PKey = std::unique_ptr<EVP_PKEY, TPKeyFree>;
using PX509 = std::unique_ptr<X509, TX509Free>;

// Loads the GOST engine once and makes it the default for its algorithms; raises
// EAdapterError when it is not installed.
void EnsureGostEngine();
// Releases this library's reference to the engine (before the library unloads).
void ReleaseGostEngine();

// The digest of `oid`; raises when unknown. `FitsKey` tells whether it is the
// digest that the key's algorithm signs with.
const EVP_MD* DigestByOid(const std::string& oid);
bool FitsKey(const EVP_MD* md, EVP_PKEY* key);
TBytes Digest(const EVP_MD* md, const TBytes& data);

// A GOST key algorithm with the digest its requests are signed with.
struct TKeyKind {
  int KeyNid;
  int DigestNid;
  const char* Algorithm;  // for the engine's key generation
};
// By the key algorithm's OID (GOST R 34.10-2001, 2012 256 and 512 bits); raises
// when it is none of them.
const TKeyKind& KeyKindByOid(const std::string& oid);
// The kind that signs with `md` ("1.2.643.2.2.9" gives GOST R 34.10-2001, the 2012
// digests 2012 keys of their length); raises for other digests.
const TKeyKind& KeyKindByDigest(const EVP_MD* md);
// The kind of an existing key (a certificate's public key); raises when not GOST.
const TKeyKind& KeyKindOfKey(EVP_PKEY* key);

PX509 ParseCertificate(const std::uint8_t* bytes, std::size_t length);

// The signature of a ready hash, as the engine writes it.
TBytes RawSign(EVP_PKEY* key, const TBytes& hash);
// Detached CMS signed data over content whose digest is `hash`: signed attributes
// (content type, message digest, signing time; with `cades` the signing
// certificate), the certificate included when asked.
TBytes CmsSign(X509* cert, EVP_PKEY* key, const EVP_MD* md, const TBytes& hash, bool includeCert, bool cades);

// The private key in a container whose public key is the certificate's.
PKey FindKeyForCertificate(X509* cert);

// The private key of container `name` as PEM text, only when it was made
// exportable: a key made non-exportable is stored encrypted with a wrapping secret
// of the key folder and is refused (kErrBadKeyState) whatever else the container
// says. Raises kErrKeysetNotFound for an unknown container.
std::string ExportContainerKey(const std::string& name);

struct TNewRequest {
  std::string Container;
  std::string Request;  // base64 of the DER request, with line breaks
};
// A new key pair of `kind`, stored in a new container, and a request signed with it
// (with the kind's digest) for `subject` with the extended key usage `usages` (OIDs).
TNewRequest MakeKeyAndRequest(const TKeyKind& kind, X509_NAME* subject, const std::vector<std::string>& usages,
                              bool exportable);

}  // namespace olm::cryptoadapter
