#pragma once
// Long-term CAdES forms made from a CAdES-BES signature: CAdES-T (the signature
// time stamp) and CAdES-X Long Type 1 (besides that the complete certificate and
// revocation references and values of the signer's chain and the time stamp over
// the signature and its references).

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "standins/cryptoadapter/adapter_support.h"

namespace olm::cryptoadapter {

enum class ECadesForm { Bes, T, XLongType1 };

// The form named by the provider parameter "CADES_SIGN_TYPE" ("CADES_BES",
// "CADES_T", "CADES_X_LONG_TYPE_1"); raises for any other text.
ECadesForm CadesFormByName(const std::string& name);

// `signedData`: DER CMS signed data with one signer (CAdES-BES), made with
// `signerCert`. The result carries
// the unsigned attributes of `form`; `md` digests the time-stamp imprints and the
// references. Time stamps come from `timeStampServer`, revocation evidence from
// the sources the certificates name; every failure raises EAdapterError: nothing
// is returned in a lesser form. Blocks for the network exchanges (each at most
// 30 s); needs no lock of the caller.
TBytes ExtendCades(const TBytes& signedData, X509* signerCert, ECadesForm form, const std::string& timeStampServer,
                   const EVP_MD* md);

}  // namespace olm::cryptoadapter
