#pragma once
// The validation-data structures of long-term CAdES signatures, declared for
// OpenSSL's template encoder (explicit tagging, as the CAdES module defines them):
//
//   OtherHash ::= CHOICE { sha1Hash OCTET STRING, otherHash OtherHashAlgAndValue }
//   OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, hashValue OCTET STRING }
//   IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber INTEGER }
//   OtherCertID ::= SEQUENCE { otherCertHash OtherHash, issuerSerial IssuerSerial OPTIONAL }
//   CompleteCertificateRefs ::= SEQUENCE OF OtherCertID
//   CrlIdentifier ::= SEQUENCE { crlissuer Name, crlIssuedTime UTCTime, crlNumber INTEGER OPTIONAL }
//   CrlValidatedID ::= SEQUENCE { crlHash OtherHash, crlIdentifier CrlIdentifier OPTIONAL }
//   CRLListID ::= SEQUENCE { crls SEQUENCE OF CrlValidatedID }
//   OcspIdentifier ::= SEQUENCE { ocspResponderID ResponderID, producedAt GeneralizedTime }
//   OcspResponsesID ::= SEQUENCE { ocspIdentifier OcspIdentifier, ocspRepHash OtherHash OPTIONAL }
//   OcspListID ::= SEQUENCE { ocspResponses SEQUENCE OF OcspResponsesID }
//   CrlOcspRef ::= SEQUENCE { crlids [0] CRLListID OPTIONAL, ocspids [1] OcspListID OPTIONAL,
//                             otherRev [2] OtherRevRefs OPTIONAL }
//   CompleteRevocationRefs ::= SEQUENCE OF CrlOcspRef
//   CertificateValues ::= SEQUENCE OF Certificate
//   RevocationValues ::= SEQUENCE { crlVals [0] SEQUENCE OF CertificateList OPTIONAL,
//                                   ocspVals [1] SEQUENCE OF BasicOCSPResponse OPTIONAL,
//                                   otherRevVals [2] OtherRevVals OPTIONAL }
//
// Each type has the usual OpenSSL functions (_new, _free, i2d_, d2i_) and typed
// stacks where a SEQUENCE OF holds it.

#include <openssl/asn1t.h>
#include <openssl/ocsp.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"

struct OLM_OTHER_HASH_ALG_AND_VALUE {
  X509_ALGOR* hashAlgorithm;
  ASN1_OCTET_STRING* hashValue;
};

inline constexpr int OLM_OTHER_HASH_SHA1 = 0;
inline constexpr int OLM_OTHER_HASH_OTHER = 1;
struct OLM_OTHER_HASH {
  int type;  // OLM_OTHER_HASH_SHA1 or OLM_OTHER_HASH_OTHER
  union {
    ASN1_OCTET_STRING* sha1Hash;
    OLM_OTHER_HASH_ALG_AND_VALUE* otherHash;
  } value;
};

struct OLM_ISSUER_SERIAL {
  GENERAL_NAMES* issuer;
  ASN1_INTEGER* serialNumber;
};

struct OLM_OTHER_CERT_ID {
  OLM_OTHER_HASH* otherCertHash;
  OLM_ISSUER_SERIAL* issuerSerial;  // optional
};
DEFINE_STACK_OF(OLM_OTHER_CERT_ID)
using OLM_COMPLETE_CERT_REFS = STACK_OF(OLM_OTHER_CERT_ID);

struct OLM_CRL_IDENTIFIER {
  X509_NAME* crlissuer;
  ASN1_UTCTIME* crlIssuedTime;
  ASN1_INTEGER* crlNumber;  // optional
};

struct OLM_CRL_VALIDATED_ID {
  OLM_OTHER_HASH* crlHash;
  OLM_CRL_IDENTIFIER* crlIdentifier;  // optional
};
DEFINE_STACK_OF(OLM_CRL_VALIDATED_ID)

struct OLM_CRL_LIST_ID {
  STACK_OF(OLM_CRL_VALIDATED_ID)* crls;
};

struct OLM_OCSP_IDENTIFIER {
  OCSP_RESPID* ocspResponderID;
  ASN1_GENERALIZEDTIME* producedAt;
};

struct OLM_OCSP_RESPONSES_ID {
  OLM_OCSP_IDENTIFIER* ocspIdentifier;
  OLM_OTHER_HASH* ocspRepHash;  // optional
};
DEFINE_STACK_OF(OLM_OCSP_RESPONSES_ID)

struct OLM_OCSP_LIST_ID {
  STACK_OF(OLM_OCSP_RESPONSES_ID)* ocspResponses;
};

struct OLM_CRL_OCSP_REF {
  OLM_CRL_LIST_ID* crlids;    // optional, [0]
  OLM_OCSP_LIST_ID* ocspids;  // optional, [1]
  ASN1_TYPE* otherRev;        // optional, [2]: kept as it is, never written here
};
DEFINE_STACK_OF(OLM_CRL_OCSP_REF)
using OLM_COMPLETE_REVOCATION_REFS = STACK_OF(OLM_CRL_OCSP_REF);

using OLM_CERTIFICATE_VALUES = STACK_OF(X509);

// OpenSSL keeps no stacks of basic OCSP answers itself.
DEFINE_STACK_OF(OCSP_BASICRESP)

struct OLM_REVOCATION_VALUES {
  STACK_OF(X509_CRL)* crlVals;         // optional, [0]
  STACK_OF(OCSP_BASICRESP)* ocspVals;  // optional, [1]
  ASN1_TYPE* otherRevVals;             // optional, [2]
};

DECLARE_ASN1_FUNCTIONS(OLM_OTHER_HASH_ALG_AND_VALUE)
DECLARE_ASN1_FUNCTIONS(OLM_OTHER_HASH)
DECLARE_ASN1_FUNCTIONS(OLM_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(OLM_OTHER_CERT_ID)
DECLARE_ASN1_FUNCTIONS(OLM_COMPLETE_CERT_REFS)
DECLARE_ASN1_FUNCTIONS(OLM_CRL_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(OLM_CRL_VALIDATED_ID)
DECLARE_ASN1_FUNCTIONS(OLM_CRL_LIST_ID)
DECLARE_ASN1_FUNCTIONS(OLM_OCSP_IDENTIFIER)
DECLARE_ASN1_FUNCTIONS(OLM_OCSP_RESPONSES_ID)
DECLARE_ASN1_FUNCTIONS(OLM_OCSP_LIST_ID)
DECLARE_ASN1_FUNCTIONS(OLM_CRL_OCSP_REF)
DECLARE_ASN1_FUNCTIONS(OLM_COMPLETE_REVOCATION_REFS)
DECLARE_ASN1_FUNCTIONS(OLM_CERTIFICATE_VALUES)
DECLARE_ASN1_FUNCTIONS(OLM_REVOCATION_VALUES)

#pragma GCC diagnostic pop
