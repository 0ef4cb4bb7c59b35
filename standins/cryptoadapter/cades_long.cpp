#include "standins/cryptoadapter/cades_long.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <vector>

#include "standins/cadesasn1/cades_asn1.h"
#include "standins/cryptoadapter/revocation_data.h"
#include "standins/cryptoadapter/time_stamp_client.h"

namespace olm::cryptoadapter {

namespace {

using POtherHash = TOssl<OLM_OTHER_HASH, OLM_OTHER_HASH_free>;

TBytes DigestOf(const EVP_MD* md, const TBytes& data) {
  TBytes hash(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), hash.data(), &length, md, nullptr)) RaiseOpenSsl("digest");
  hash.resize(length);
  return hash;
}

// OtherHash in its general form: the algorithm (without parameters) and the value.
OLM_OTHER_HASH* NewOtherHash(const EVP_MD* md, const TBytes& data) {
  const TBytes hash = DigestOf(md, data);
  POtherHash result(OLM_OTHER_HASH_new());
  OLM_OTHER_HASH_ALG_AND_VALUE* value = OLM_OTHER_HASH_ALG_AND_VALUE_new();
  if (!result || value == nullptr) {
    OLM_OTHER_HASH_ALG_AND_VALUE_free(value);
    RaiseOpenSsl("ASN.1");
  }
  result->type = OLM_OTHER_HASH_OTHER;
  result->value.otherHash = value;
  if (!X509_ALGOR_set0(value->hashAlgorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_UNDEF, nullptr) ||
      !ASN1_OCTET_STRING_set(value->hashValue, hash.data(), static_cast<int>(hash.size())))
    RaiseOpenSsl("ASN.1");
  return result.release();
}

// The certificate references: every authority of the chain (the signer's own
// certificate excluded) by hash, issuer and serial.
OLM_COMPLETE_CERT_REFS* CertificateRefs(STACK_OF(X509)* chain, const EVP_MD* md) {
  TOssl<OLM_COMPLETE_CERT_REFS, OLM_COMPLETE_CERT_REFS_free> refs(sk_OLM_OTHER_CERT_ID_new_null());
  if (!refs) RaiseOpenSsl("ASN.1");
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    TOssl<OLM_OTHER_CERT_ID, OLM_OTHER_CERT_ID_free> id(OLM_OTHER_CERT_ID_new());
    if (!id || sk_OLM_OTHER_CERT_ID_push(refs.get(), id.get()) <= 0) RaiseOpenSsl("ASN.1");
    OLM_OTHER_CERT_ID* entry = id.release();
    OLM_OTHER_HASH_free(entry->otherCertHash);
    entry->otherCertHash = NewOtherHash(md, DerOf(cert, &i2d_X509));
    entry->issuerSerial = OLM_ISSUER_SERIAL_new();
    GENERAL_NAME* issuer = GENERAL_NAME_new();
    X509_NAME* name = X509_NAME_dup(X509_get_issuer_name(cert));
    if (entry->issuerSerial == nullptr || issuer == nullptr || name == nullptr) {
      GENERAL_NAME_free(issuer);
      X509_NAME_free(name);
      RaiseOpenSsl("ASN.1");
    }
    GENERAL_NAME_set0_value(issuer, GEN_DIRNAME, name);
    if (sk_GENERAL_NAME_push(entry->issuerSerial->issuer, issuer) <= 0) {
      GENERAL_NAME_free(issuer);
      RaiseOpenSsl("ASN.1");
    }
    ASN1_INTEGER_free(entry->issuerSerial->serialNumber);
    entry->issuerSerial->serialNumber = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
    if (entry->issuerSerial->serialNumber == nullptr) RaiseOpenSsl("ASN.1");
  }
  return refs.release();
}

// The responder's identifier as the answer gives it (by name or by key hash).
OCSP_RESPID* ResponderId(OCSP_BASICRESP* basic, STACK_OF(X509)* candidates) {
  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  X509* signer = nullptr;
  TOssl<OCSP_RESPID, OCSP_RESPID_free> id(OCSP_RESPID_new());
  if (!id || !OCSP_resp_get0_id(basic, &keyHash, &name) || !OCSP_resp_get0_signer(basic, &signer, candidates) ||
      !(name != nullptr ? OCSP_RESPID_set_by_name(id.get(), signer) : OCSP_RESPID_set_by_key(id.get(), signer)))
    RaiseOpenSsl("OCSP responder");
  return id.release();
}

OLM_CRL_OCSP_REF* OcspRef(OCSP_BASICRESP* basic, STACK_OF(X509)* candidates, const EVP_MD* md) {
  TOssl<OLM_CRL_OCSP_REF, OLM_CRL_OCSP_REF_free> ref(OLM_CRL_OCSP_REF_new());
  if (!ref || (ref->ocspids = OLM_OCSP_LIST_ID_new()) == nullptr) RaiseOpenSsl("ASN.1");
  TOssl<OLM_OCSP_RESPONSES_ID, OLM_OCSP_RESPONSES_ID_free> id(OLM_OCSP_RESPONSES_ID_new());
  if (!id) RaiseOpenSsl("ASN.1");
  OCSP_RESPID_free(id->ocspIdentifier->ocspResponderID);
  id->ocspIdentifier->ocspResponderID = ResponderId(basic, candidates);
  if (!ASN1_STRING_copy(id->ocspIdentifier->producedAt, OCSP_resp_get0_produced_at(basic))) RaiseOpenSsl("ASN.1");
  // The hash covers the basic answer exactly as the revocation values hold it.
  id->ocspRepHash = NewOtherHash(md, DerOf(basic, &i2d_OCSP_BASICRESP));
  if (sk_OLM_OCSP_RESPONSES_ID_push(ref->ocspids->ocspResponses, id.get()) <= 0) RaiseOpenSsl("ASN.1");
  id.release();
  return ref.release();
}

OLM_CRL_OCSP_REF* CrlRef(X509_CRL* crl, const EVP_MD* md) {
  TOssl<OLM_CRL_OCSP_REF, OLM_CRL_OCSP_REF_free> ref(OLM_CRL_OCSP_REF_new());
  if (!ref || (ref->crlids = OLM_CRL_LIST_ID_new()) == nullptr) RaiseOpenSsl("ASN.1");
  TOssl<OLM_CRL_VALIDATED_ID, OLM_CRL_VALIDATED_ID_free> id(OLM_CRL_VALIDATED_ID_new());
  if (!id) RaiseOpenSsl("ASN.1");
  OLM_OTHER_HASH_free(id->crlHash);
  id->crlHash = NewOtherHash(md, DerOf(crl, &i2d_X509_CRL));
  id->crlIdentifier = OLM_CRL_IDENTIFIER_new();
  if (id->crlIdentifier == nullptr) RaiseOpenSsl("ASN.1");
  OLM_CRL_IDENTIFIER* identity = id->crlIdentifier;
  // The issue time is a UTCTime here, whatever form the list uses.
  std::tm issued{};
  if (!X509_NAME_set(&identity->crlissuer, X509_CRL_get_issuer(crl)) ||
      !ASN1_TIME_to_tm(X509_CRL_get0_lastUpdate(crl), &issued) ||
      ASN1_UTCTIME_set(identity->crlIssuedTime, timegm(&issued)) == nullptr)
    RaiseOpenSsl("ASN.1");
  if (auto* number = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)))
    identity->crlNumber = number;
  ERR_clear_error();
  if (sk_OLM_CRL_VALIDATED_ID_push(ref->crlids->crls, id.get()) <= 0) RaiseOpenSsl("ASN.1");
  id.release();
  return ref.release();
}

// Adds an unsigned attribute whose single value is `der` (a complete encoding).
void AddUnsigned(CMS_SignerInfo* signer, int nid, const TBytes& der) {
  if (!CMS_unsigned_add1_attr_by_NID(signer, nid, V_ASN1_SEQUENCE, der.data(), static_cast<int>(der.size())))
    RaiseOpenSsl("CMS attribute");
}

template <class T>
void AddUnsigned(CMS_SignerInfo* signer, int nid, T* value, const ASN1_ITEM* item) {
  unsigned char* der = nullptr;
  const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(value), &der, item);
  if (length <= 0) RaiseOpenSsl("ASN.1");
  const TBytes bytes(der, der + length);
  OPENSSL_free(der);
  AddUnsigned(signer, nid, bytes);
}

// The attribute's encoding without its own tag and length: its type and values.
TBytes AttributeContent(CMS_SignerInfo* signer, int nid) {
  X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, CMS_unsigned_get_attr_by_NID(signer, nid, -1));
  if (attribute == nullptr) RaiseOpenSsl("CMS attribute");
  const TBytes der = DerOf(attribute, &i2d_X509_ATTRIBUTE);
  const unsigned char* content = der.data();
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  if (ASN1_get_object(&content, &length, &tag, &tagClass, static_cast<long>(der.size())) & 0x80)
    RaiseOpenSsl("ASN.1");
  return TBytes(content, content + length);
}

TBytes SignatureValue(CMS_SignerInfo* signer) {
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
  return TBytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

// The validation data of the signer's chain, then the time stamp over the
// signature, its time stamp and the references.
void AddValidationData(CMS_ContentInfo* cms, CMS_SignerInfo* signer, X509* signerCert,
                       const std::string& timeStampServer, const EVP_MD* md, const TTrustStores& trust) {
  const std::shared_ptr<STACK_OF(X509)> embedded(CMS_get1_certs(cms), FreeCertStack);
  const PCertStack chain = BuildChain(signerCert, trust, embedded.get());
  TOssl<OLM_COMPLETE_REVOCATION_REFS, OLM_COMPLETE_REVOCATION_REFS_free> revocationRefs(
      sk_OLM_CRL_OCSP_REF_new_null());
  TOssl<OLM_REVOCATION_VALUES, OLM_REVOCATION_VALUES_free> revocationValues(OLM_REVOCATION_VALUES_new());
  if (!revocationRefs || !revocationValues) RaiseOpenSsl("ASN.1");
  // One reference per certificate that has an issuer above it, in chain order; the
  // trusted root is its own authority.
  for (int i = 0; i + 1 < sk_X509_num(chain.get()); ++i) {
    TRevocationEvidence evidence =
        FetchRevocation(sk_X509_value(chain.get(), i), sk_X509_value(chain.get(), i + 1), trust);
    OLM_CRL_OCSP_REF* ref = evidence.Ocsp ? OcspRef(evidence.Ocsp.get(), chain.get(), md) : CrlRef(evidence.Crl.get(), md);
    if (sk_OLM_CRL_OCSP_REF_push(revocationRefs.get(), ref) <= 0) {
      OLM_CRL_OCSP_REF_free(ref);
      RaiseOpenSsl("ASN.1");
    }
    if (evidence.Ocsp) {
      if (revocationValues->ocspVals == nullptr) revocationValues->ocspVals = sk_OCSP_BASICRESP_new_null();
      if (revocationValues->ocspVals == nullptr || sk_OCSP_BASICRESP_push(revocationValues->ocspVals, evidence.Ocsp.get()) <= 0)
        RaiseOpenSsl("ASN.1");
      evidence.Ocsp.release();
    } else {
      if (revocationValues->crlVals == nullptr) revocationValues->crlVals = sk_X509_CRL_new_null();
      if (revocationValues->crlVals == nullptr || sk_X509_CRL_push(revocationValues->crlVals, evidence.Crl.get()) <= 0)
        RaiseOpenSsl("ASN.1");
      evidence.Crl.release();
    }
  }
  TOssl<OLM_COMPLETE_CERT_REFS, OLM_COMPLETE_CERT_REFS_free> certificateRefs(CertificateRefs(chain.get(), md));
  PCertStack certificateValues(sk_X509_new_null());
  for (int i = 1; certificateValues && i < sk_X509_num(chain.get()); ++i) {
    X509* cert = sk_X509_value(chain.get(), i);
    X509_up_ref(cert);
    sk_X509_push(certificateValues.get(), cert);
  }
  if (!certificateValues) RaiseOpenSsl("ASN.1");

  AddUnsigned(signer, NID_id_smime_aa_ets_CertificateRefs, certificateRefs.get(),
              ASN1_ITEM_rptr(OLM_COMPLETE_CERT_REFS));
  AddUnsigned(signer, NID_id_smime_aa_ets_RevocationRefs, revocationRefs.get(),
              ASN1_ITEM_rptr(OLM_COMPLETE_REVOCATION_REFS));
  AddUnsigned(signer, NID_id_smime_aa_ets_certValues, certificateValues.get(), ASN1_ITEM_rptr(OLM_CERTIFICATE_VALUES));
  AddUnsigned(signer, NID_id_smime_aa_ets_revocationValues, revocationValues.get(),
              ASN1_ITEM_rptr(OLM_REVOCATION_VALUES));

  // The CAdES-C time stamp: the signature value, then the signature time stamp and
  // the two reference attributes, each without its outer tag and length.
  TBytes stamped = SignatureValue(signer);
  for (const int nid : {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs,
                        NID_id_smime_aa_ets_RevocationRefs}) {
    const TBytes content = AttributeContent(signer, nid);
    stamped.insert(stamped.end(), content.begin(), content.end());
  }
  AddUnsigned(signer, NID_id_smime_aa_ets_escTimeStamp, RequestTimeStamp(timeStampServer, md, stamped, trust));
}

}  // namespace

ECadesForm CadesFormByName(const std::string& name) {
  if (name == "CADES_BES") return ECadesForm::Bes;
  if (name == "CADES_T") return ECadesForm::T;
  if (name == "CADES_X_LONG_TYPE_1") return ECadesForm::XLongType1;
  throw EAdapterError(kErrInvalidArg, "Неизвестный тип подписи " + name);
}

TBytes ExtendCades(const TBytes& signedData, X509* signerCert, ECadesForm form, const std::string& timeStampServer,
                   const EVP_MD* md) {
  if (form == ECadesForm::Bes) return signedData;
  if (timeStampServer.empty())
    throw EAdapterError(kErrInvalidArg, "Не задан адрес службы штампов времени (CADES_TIME_STAMP_SERVER)");
  const unsigned char* p = signedData.data();
  const PCms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(signedData.size())));
  STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
  if (sk_CMS_SignerInfo_num(signers) != 1) RaiseOpenSsl("CMS");
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
  const TTrustStores trust = LoadTrustStores();

  AddUnsigned(signer, NID_id_smime_aa_timeStampToken,
              RequestTimeStamp(timeStampServer, md, SignatureValue(signer), trust));
  if (form == ECadesForm::XLongType1) AddValidationData(cms.get(), signer, signerCert, timeStampServer, md, trust);
  return DerOf(cms.get(), &i2d_CMS_ContentInfo);
}

}  // namespace olm::cryptoadapter
