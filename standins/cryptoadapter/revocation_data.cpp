/*
 * Gathers proof that a certificate is not revoked, from addresses written in the certificate
 * itself. FetchRevocation tries the OCSP addresses first and the revocation list addresses after
 * them, and returns at the first source whose answer passes its checks. AskOcsp and FetchCrl each
 * download, decode, verify the signature, check freshness and only then look the certificate up,
 * raising EAdapterError at the step that fails. The error code steers the search: "revoked" ends
 * it, while another code lets the next address be tried.
 */
#include "standins/cryptoadapter/revocation_data.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "standins/cryptoadapter/http_fetch.h"

namespace olm::cryptoadapter {

namespace {

using POcspRequest = TOssl<OCSP_REQUEST, OCSP_REQUEST_free>;
using POcspResponse = TOssl<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using POcspCertId = TOssl<OCSP_CERTID, OCSP_CERTID_free>;

constexpr const char* kOcspService = "Служба OCSP";
constexpr const char* kCrlService = "Точка распространения списка отзыва";

// Codes as the system numbers them: revoked, revocation state unknown, offline.
constexpr std::uint32_t kErrRevoked = 0x80092010;
constexpr std::uint32_t kErrNoRevocationCheck = 0x80092012;
constexpr std::uint32_t kErrRevocationOffline = 0x80092013;

// Answers produced up to this long ago or this far ahead (clocks differ) count as
// current.
constexpr long kClockSkewSeconds = 300;

std::vector<std::string> OcspUrls(X509* cert) {
  std::vector<std::string> urls;
  // The list is null when the certificate names no responder. The count of a null stack is -1, so
  // the loop is skipped and the free does nothing.
  STACK_OF(OPENSSL_STRING)* list = X509_get1_ocsp(cert);
  for (int i = 0; i < sk_OPENSSL_STRING_num(list); ++i) urls.emplace_back(sk_OPENSSL_STRING_value(list, i));
  X509_email_free(list);
  return urls;
}

std::vector<std::string> CrlUrls(X509* cert) {
  std::vector<std::string> urls;
  auto* points = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT_NAME* name = sk_DIST_POINT_value(points, i)->distpoint;
    // Type 0 is a full name, which can hold URIs. The other form is a name relative to the list's
    // issuer and gives no address to download from.
    if (name == nullptr || name->type != 0) continue;
    for (int k = 0; k < sk_GENERAL_NAME_num(name->name.fullname); ++k) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(name->name.fullname, k);
      if (entry->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = entry->d.uniformResourceIdentifier;
      // The text is copied by its stored length, before the extension that owns it is freed.
      urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
    }
  }
  CRL_DIST_POINTS_free(points);
  ERR_clear_error();
  return urls;
}

POcspBasic AskOcsp(const std::string& url, X509* cert, X509* issuer, const TTrustStores& trust) {
  const std::string label = CertificateLabel(cert);
  // With a null digest OpenSSL identifies the certificate by SHA-1. The request takes ownership of
  // the duplicate made below, so this original stays valid for finding the status in the answer.
  POcspCertId id(OCSP_cert_to_id(nullptr, cert, issuer));
  POcspRequest request(OCSP_REQUEST_new());
  if (!id || !request || OCSP_request_add0_id(request.get(), OCSP_CERTID_dup(id.get())) == nullptr ||
      !OCSP_request_add1_nonce(request.get(), nullptr, -1))
    RaiseOpenSsl("OCSP request");
  const TBytes query = DerOf(request.get(), &i2d_OCSP_REQUEST);
  const TBytes answer = HttpExchange(kOcspService, url, "application/ocsp-request", &query);
  const unsigned char* p = answer.data();
  // Decoding moves the pointer it is given, hence the separate p.
  const POcspResponse response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(answer.size())));
  ERR_clear_error();
  if (!response)
    throw EAdapterError(kErrRevocationOffline, std::string(kOcspService) + " " + url + " прислала не ответ OCSP");
  const int status = OCSP_response_status(response.get());
  if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    throw EAdapterError(kErrRevocationOffline, std::string(kOcspService) + " " + url + " отказала: " +
                                                   OCSP_response_status_str(status));
  POcspBasic basic(OCSP_response_get1_basic(response.get()));
  // The responder may leave the nonce out (a prepared answer) but never change it.
  if (!basic || OCSP_check_nonce(request.get(), basic.get()) == 0)
    throw EAdapterError(kErrRevocationOffline, "Ответ службы OCSP " + url + " не относится к запросу");
  // The answer may be signed by the issuer itself or by a responder it has authorised, so the
  // issuer joins the intermediates as a candidate. The stack frees every certificate in it, so the
  // issuer needs a reference of its own before the push.
  PCertStack candidates(X509_chain_up_ref(trust.Intermediates.get()));
  X509_up_ref(issuer);
  sk_X509_push(candidates.get(), issuer);
  if (OCSP_basic_verify(basic.get(), candidates.get(), trust.Roots.get(), 0) <= 0) {
    ERR_clear_error();
    throw EAdapterError(kErrRevocationOffline, "Ответ службы OCSP " + url + " не прошёл проверку подписи");
  }
  // The three times will point into the basic answer and must not be freed here.
  int state = -1;
  int reason = -1;
  ASN1_GENERALIZEDTIME* revoked = nullptr;
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  if (OCSP_resp_find_status(basic.get(), id.get(), &state, &reason, &revoked, &thisUpdate, &nextUpdate) != 1)
    throw EAdapterError(kErrNoRevocationCheck, "Ответ службы OCSP " + url + " не содержит состояния сертификата \"" +
                                                   label + "\"");
  // The skew is allowed at both ends: an answer whose nextUpdate is 12:00 still passes at 12:04
  // and is refused at 12:06. The -1 sets no limit on the age of thisUpdate, so an answer without
  // nextUpdate does not expire here.
  if (OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, -1) != 1) {
    ERR_clear_error();
    throw EAdapterError(kErrRevocationOffline, "Ответ службы OCSP " + url + " устарел");
  }
  // The status is read only after the signature and the times have passed, so a stale "revoked" is
  // reported as a stale answer and the search goes on.
  if (state == V_OCSP_CERTSTATUS_REVOKED) throw EAdapterError(kErrRevoked, "Сертификат \"" + label + "\" отозван");
  if (state != V_OCSP_CERTSTATUS_GOOD)
    throw EAdapterError(kErrNoRevocationCheck, "Служба OCSP не знает сертификат \"" + label + "\"");
  return basic;
}

PCrl FetchCrl(const std::string& url, X509* cert, X509* issuer) {
  const std::string label = CertificateLabel(cert);
  const TBytes answer = HttpExchange(kCrlService, url, "", nullptr);
  const unsigned char* p = answer.data();
  PCrl crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(answer.size())));
  if (!crl) {
    // The answer was not DER, so it is read again from its first byte as PEM.
    BIO* bio = BIO_new_mem_buf(answer.data(), static_cast<int>(answer.size()));
    crl.reset(bio != nullptr ? PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
  }
  ERR_clear_error();
  if (!crl) throw EAdapterError(kErrRevocationOffline, std::string(kCrlService) + " " + url + " прислала не список отзыва");
  // The list must carry the issuer's name and be signed with the issuer's key. A list signed by
  // some other authority on the issuer's behalf is therefore refused.
  const bool fromIssuer = X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) == 0 &&
                          X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) == 1;
  ERR_clear_error();
  if (!fromIssuer) throw EAdapterError(kErrRevocationOffline, "Список отзыва " + url + " не прошёл проверку подписи");
  // The null time below means now, with no allowance for clock skew, unlike the OCSP check. A list
  // without nextUpdate is taken as current.
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
  if (next != nullptr && X509_cmp_time(next, nullptr) < 0)
    throw EAdapterError(kErrRevocationOffline, "Список отзыва " + url + " устарел");
  X509_REVOKED* entry = nullptr;
  // Only 1 means revoked. OpenSSL returns 2 for an entry that takes the certificate off the list
  // again, and that passes as not revoked.
  if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1)
    throw EAdapterError(kErrRevoked, "Сертификат \"" + label + "\" отозван");
  return crl;
}

}  // namespace

TRevocationEvidence FetchRevocation(X509* cert, X509* issuer, const TTrustStores& trust) {
  // Each source in turn; the first that answers decides, a revoked certificate at once.
  std::unique_ptr<EAdapterError> lastFailure;
  // Runs one source and reports whether it gave evidence. If the first responder times out and the
  // second answers "good", the second's evidence is returned and the first error is dropped.
  auto attempt = [&](auto&& fetch) -> bool {
    try {
      fetch();
      return true;
    } catch (const EAdapterError& e) {
      // Rethrown so that a later source cannot outweigh a revocation already established.
      if (e.Code() == kErrRevoked) throw;
      lastFailure = std::make_unique<EAdapterError>(e);
      return false;
    }
  };
  TRevocationEvidence evidence;
  for (const std::string& url : OcspUrls(cert))
    if (attempt([&] { evidence.Ocsp = AskOcsp(url, cert, issuer, trust); })) return evidence;
  // An address with another scheme, such as ldap, fails in HttpExchange like an unreachable
  // server, and the next one is tried.
  for (const std::string& url : CrlUrls(cert))
    if (attempt([&] { evidence.Crl = FetchCrl(url, cert, issuer); })) return evidence;
  // When every source failed, the caller sees only the error of the last one tried.
  if (lastFailure) throw *lastFailure;
  throw EAdapterError(kErrNoRevocationCheck, "В сертификате \"" + CertificateLabel(cert) +
                                                 "\" не указаны ни служба OCSP, ни точка распространения списка отзыва");
}

}  // namespace olm::cryptoadapter
