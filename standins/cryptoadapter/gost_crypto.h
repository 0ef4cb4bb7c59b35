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
// The digest OID that goes with a key kind for new keys ("1.2.643.2.2.9" makes
// GOST R 34.10-2001 keys, the 2012 digests 2012 keys of their length).
TBytes Digest(const EVP_MD* md, const TBytes& data);

PX509 ParseCertificate(const std::uint8_t* bytes, std::size_t length);

// The signature of a ready hash, as the engine writes it.
TBytes RawSign(EVP_PKEY* key, const TBytes& hash);
// Detached CMS signed data over content whose digest is `hash`: signed attributes
// (content type, message digest, signing time; with `cades` the signing
// certificate), the certificate included when asked.
TBytes CmsSign(X509* cert, EVP_PKEY* key, const EVP_MD* md, const TBytes& hash, bool includeCert, bool cades);

// The private key in a container whose public key is the certificate's.
PKey FindKeyForCertificate(X509* cert);

struct TNewRequest {
  std::string Container;
  std::string Request;  // base64 of the DER request, with line breaks
};
// A new key pair of the kind that `md` signs with, stored in a new container, and a
// request signed with it for `subject` with the extended key usage `usages` (OIDs).
TNewRequest MakeKeyAndRequest(const EVP_MD* md, X509_NAME* subject, const std::vector<std::string>& usages,
                              bool exportable);

}  // namespace olm::cryptoadapter
