#pragma once
// The GOST work of the adapter library on OpenSSL and its GOST engine: digests,
// raw and CMS signatures, key pairs in key containers, PKCS #10 requests.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>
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

// Gives the PIN of the protected container named by its argument, or raises
// (cancelled, nobody to ask).
using TPinSource = std::function<TPinText(const std::string& container)>;

// The private key in a container whose public key is the certificate's. A container
// protected by a PIN (marked by its file "pin", its key encrypted with the PIN, its
// public key beside it in "public.pem") is opened with the PIN from `askPin`,
// asked for only when the container matches; its opened key is never cached.
// Raises kErrKeysetNotFound when no container matches, kErrWrongPin for a wrong PIN.
PKey FindKeyForCertificate(X509* cert, const TPinSource& askPin);

// The container whose key is the certificate's, found without opening a protected
// key. Raises kErrKeysetNotFound.
struct TContainerRef {
  std::string Name;
  bool NeedsPin = false;
};
TContainerRef FindContainerForCertificate(X509* cert);
// The key of protected container `name` (of the certificate of `owner`) opened
// with `pin`; raises kErrWrongPin.
PKey OpenPinContainer(const std::string& name, const TPinText& pin, const std::string& owner);

// The common name of the certificate's subject ("" without one).
std::string SubjectCommonName(X509* cert);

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
// With `pin` the container is protected by it: the key is written as PKCS #8
// encrypted with AES-256-CBC under a key derived from the PIN by scrypt.
TNewRequest MakeKeyAndRequest(const TKeyKind& kind, X509_NAME* subject, const std::vector<std::string>& usages,
                              bool exportable, const TPinText* pin = nullptr);

}  // namespace olm::cryptoadapter
