/*
 * Obtains a time stamp over a digest of the caller's data and returns just the token, in DER.
 * RequestTimeStamp builds a request with a fresh random nonce, posts it, decodes the reply, and
 * passes it through CheckGranted and then Verify before the token is taken out. The request object
 * has to live until Verify, because the reply is compared with the imprint and nonce it holds.
 */
#include "standins/cryptoadapter/time_stamp_client.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ts.h>

#include "standins/cryptoadapter/http_fetch.h"

namespace olm::cryptoadapter {

namespace {

using PTsReq = TOssl<TS_REQ, TS_REQ_free>;
using PTsResp = TOssl<TS_RESP, TS_RESP_free>;
using PTsVerify = TOssl<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

constexpr const char* kService = "Служба штампов времени";

// Code recorded for answers that grant no usable stamp.
constexpr std::uint32_t kErrBadTimeStamp = 0x80091011;

// Takes the newest queued error as text and then empties the queue, so a second call gives an
// empty string.
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

PTsReq MakeRequest(const EVP_MD* md, const TBytes& data) {
  const TBytes digest = [&] {
    TBytes hash(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), hash.data(), &length, md, nullptr)) RaiseOpenSsl("digest");
    return hash;
  }();
  // The TS setters below copy what they are given, so the imprint, algorithm and nonce objects
  // here remain owned by their pointers and are freed on return.
  PTsReq request(TS_REQ_new());
  TOssl<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
  TOssl<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
  TOssl<BIGNUM, BN_free> random(BN_new());
  // The chain stops at the first null object or failed call, so no setter sees a null pointer.
  // Requesting the certificate at the end makes the server put its signing certificate into the
  // token, where the signature check can find it.
  bool ok = request && imprint && algorithm && random &&
            // Digest identifiers without parameters, as the GOST profiles want them.
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_UNDEF, nullptr) &&
            TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) &&
            TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                                   static_cast<int>(digest.size())) &&
            TS_REQ_set_version(request.get(), 1) && TS_REQ_set_msg_imprint(request.get(), imprint.get()) &&
            BN_rand(random.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            TS_REQ_set_cert_req(request.get(), 1);
  // The nonce is converted only once the random number has been filled in.
  if (ok) {
    TOssl<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(random.get(), nullptr));
    ok = nonce && TS_REQ_set_nonce(request.get(), nonce.get());
  }
  if (!ok) RaiseOpenSsl("time-stamp request");
  return request;
}

std::string StatusName(long status) {
  switch (status) {
    case TS_STATUS_REJECTION: return "запрос отклонён";
    case TS_STATUS_WAITING: return "ответ не готов";
    case TS_STATUS_REVOCATION_WARNING: return "предупреждение об отзыве";
    case TS_STATUS_REVOCATION_NOTIFICATION: return "сертификат службы отозван";
    default: return "состояние " + std::to_string(status);
  }
}

// Raises unless the answer grants the stamp; the server's own texts go along.
void CheckGranted(TS_RESP* response) {
  TS_STATUS_INFO* info = TS_RESP_get_status_info(response);
  // The status and the texts belong to the response and are not freed here.
  const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
  // A stamp granted with modifications also passes, since Verify still compares it with the
  // request.
  if (status == TS_STATUS_GRANTED || status == TS_STATUS_GRANTED_WITH_MODS) return;
  std::string message = std::string(kService) + " отказала в штампе времени: " + StatusName(status);
  const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(info);
  for (int i = 0; i < sk_ASN1_UTF8STRING_num(texts); ++i) {
    const ASN1_UTF8STRING* text = sk_ASN1_UTF8STRING_value(texts, i);
    // Two texts "a" and "b" are appended as " (a; b)"; with no texts no bracket is opened.
    message += i == 0 ? " (" : "; ";
    message.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                   static_cast<std::size_t>(ASN1_STRING_length(text)));
  }
  if (sk_ASN1_UTF8STRING_num(texts) > 0) message += ")";
  throw EAdapterError(kErrBadTimeStamp, message);
}

void Verify(TS_REQ* request, TS_RESP* response, const TTrustStores& trust) {
  // Takes the expected imprint and nonce from the request, so a token made for other data or for
  // another request is refused.
  PTsVerify context(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
  if (!context) RaiseOpenSsl("time-stamp check");
  // The context takes the store and the certificates: it gets references of its own.
  X509_STORE_up_ref(trust.Roots.get());
  TS_VERIFY_CTX_set_store(context.get(), trust.Roots.get());
  TS_VERIFY_CTS_set_certs(context.get(), X509_chain_up_ref(trust.Intermediates.get()));
  // A context made from a request has the signature check switched off. Without this flag the
  // store and certificates set above would go unused.
  TS_VERIFY_CTX_add_flags(context.get(), TS_VFY_SIGNATURE);
  if (TS_RESP_verify_response(context.get(), response) != 1)
    throw EAdapterError(kErrBadTimeStamp, std::string("Ответ службы штампов времени не прошёл проверку: ") + OpenSslReason());
}

}  // namespace

TBytes RequestTimeStamp(const std::string& url, const EVP_MD* md, const TBytes& data, const TTrustStores& trust) {
  if (url.empty())
    throw EAdapterError(kErrInvalidArg, "Не задан адрес службы штампов времени (CADES_TIME_STAMP_SERVER)");
  const PTsReq request = MakeRequest(md, data);
  const TBytes query = DerOf(request.get(), &i2d_TS_REQ);
  const TBytes answer = HttpExchange(kService, url, "application/timestamp-query", &query);
  const unsigned char* p = answer.data();
  const PTsResp response(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size())));
  if (!response) {
    ERR_clear_error();
    throw EAdapterError(kErrBadTimeStamp, std::string(kService) + " " + url + " прислала не ответ на запрос штампа времени");
  }
  // Comes before Verify because a refusal carries no token: the user then sees the server's stated
  // reason and not a general verification failure.
  CheckGranted(response.get());
  Verify(request.get(), response.get(), trust);
  // The token belongs to the response, so its bytes are copied out before the response is freed.
  return DerOf(TS_RESP_get_token(response.get()), &i2d_PKCS7);
}

}  // namespace olm::cryptoadapter
