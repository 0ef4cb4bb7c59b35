#pragma once
// Owning pointers over OpenSSL objects for the long-term signature code.

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

#include "standins/cryptoadapter/adapter_support.h"

namespace olm::cryptoadapter {

template <class T, void (*Free)(T*)>
struct TOsslFree {
  void operator()(T* object) const { Free(object); }
};
template <class T, void (*Free)(T*)>
using TOssl = std::unique_ptr<T, TOsslFree<T, Free>>;

inline void FreeCertStack(STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); }

using PCertStack = TOssl<STACK_OF(X509), FreeCertStack>;
using PX509Store = TOssl<X509_STORE, X509_STORE_free>;
using PCrl = TOssl<X509_CRL, X509_CRL_free>;
using POcspBasic = TOssl<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using PCms = TOssl<CMS_ContentInfo, CMS_ContentInfo_free>;

// DER of `object` through its i2d function; raises EAdapterError when it fails.
template <class T>
TBytes DerOf(const T* object, int (*encode)(const T*, unsigned char**)) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length <= 0) RaiseOpenSsl("DER");
  TBytes bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace olm::cryptoadapter
