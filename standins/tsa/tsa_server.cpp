/*
 * Signs time stamps, OCSP answers and revocation lists with OpenSSL, using a CA pair and a
 * time-stamping pair held in memory. The constructor readies the GOST engine, reads the four
 * files, registers the HTTP handlers, binds the port and then starts the listening thread. A
 * handler calls a TImpl method that returns DER bytes or throws, and an exception becomes a 500
 * answer. Revoke and the setters change state that handlers read on other threads, so both sides
 * take Lock. That state lives in memory and starts afresh with a new server object.
 */
#include "standins/tsa/tsa_server.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace olm::tsa {

namespace {

// The free function is part of the type, so the deleter holds no data and a TOssl can be built
// from a bare pointer. unique_ptr does not call it for null.
template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* object) const { Free(object); }
};
template <class T, void (*Free)(T*)>
using TOssl = std::unique_ptr<T, TFree<T, Free>>;

// Releases the certificates as well as the stack, so whoever pushes a certificate must give the
// stack a reference of its own.
void FreeCerts(STACK_OF(X509)* certs) { sk_X509_pop_free(certs, X509_free); }

using PX509 = TOssl<X509, X509_free>;
using PKey = TOssl<EVP_PKEY, EVP_PKEY_free>;

constexpr const char* kHost = "127.0.0.1";
// The policy under which the stand-in stamps (a private test arc).
constexpr const char* kPolicy = "1.2.3.4.1";

// Reports the newest entry of OpenSSL's error queue, which belongs to the calling thread, then
// empties the queue so that old entries cannot turn up in a later message. Call it on the thread
// where the OpenSSL call failed.
[[noreturn]] void Fail(const std::string& what) {
  char reason[256] = {};
  ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error("olm-tsa: " + what + ": " + reason);
}

// The GOST engine as the default for its algorithms, when installed: keys of the
// test CA are GOST keys. Loaded once for the process and kept.
void UseGostEngineIfPresent() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A missing engine is no failure: RSA and EC keys work without it. The lookup does leave an
    // error in the queue, which is why the queue is cleared at the end.
    ENGINE* engine = ENGINE_by_id("gost");
    if (engine != nullptr && ENGINE_init(engine)) ENGINE_set_default(engine, ENGINE_METHOD_ALL);
    if (engine != nullptr) ENGINE_free(engine);  // the functional reference of init stays
    ERR_clear_error();
  });
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("olm-tsa: cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tries DER first and falls back to PEM. d2i_X509 moves the pointer it is given, so it gets the
// copy p and the PEM attempt still starts at the first byte.
PX509 ReadCertificate(const std::filesystem::path& file) {
  const std::string bytes = ReadFile(file);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  PX509 cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
  if (!cert) {
    // The BIO reads the bytes in place without copying them, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    cert.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
  }
  if (!cert) Fail("no certificate in " + file.string());
  return cert;
}

PKey ReadKey(const std::filesystem::path& file) {
  const std::string pem = ReadFile(file);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // An empty pass phrase: an encrypted key fails instead of asking on the terminal.
  PKey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>("")));
  BIO_free(bio);
  if (!key) Fail("no private key in " + file.string());
  return key;
}

// The digest a key signs with: its GOST hash, else SHA-256.
const EVP_MD* SigningDigest(EVP_PKEY* key) {
  // The GOST digests are looked up by number since they come from the engine, and the lookup gives
  // null when they are not registered. RSA and EC keys reach the default branch.
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001: return EVP_get_digestbynid(NID_id_GostR3411_94);
    case NID_id_GostR3410_2012_256: return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    case NID_id_GostR3410_2012_512: return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    default: return EVP_sha256();
  }
}

// Works with OpenSSL's i2d functions: given a null output pointer they allocate the buffer
// themselves, so it is copied and then released with OPENSSL_free. The explicit length matters
// because DER may contain zero bytes.
template <class T>
std::string Der(const T* object, int (*encode)(const T*, unsigned char**)) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  if (length <= 0) Fail("encoding");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

// Certificates and keys are set in the constructor before the listening thread starts and are not
// replaced afterwards, so handlers read them without Lock.
struct TTsaServer::TImpl {
  PX509 CaCert;
  PKey CaKey;
  PX509 TsaCert;
  PKey TsaKey;
  httplib::Server Server;
  std::thread Thread;
  int Port = 0;

  std::mutex Lock;  // guards the fields below
  std::map<std::string, std::time_t> Revoked;  // serial (upper-case hex) → when
  bool Refusing = false;
  bool OcspUnavailable = false;
  std::uint64_t NextSerial = 1;
  // Atomic, so the count methods can read the two counters without taking Lock.
  std::atomic<int> TimeStamps{0};
  std::atomic<int> OcspAnswers{0};

  std::string AnswerTimeStamp(const std::string& query);
  std::string AnswerOcsp(const std::string& query);
  std::string RevocationList();
  bool IsRevoked(const ASN1_INTEGER* serial, std::time_t* when);
  static ASN1_INTEGER* NextSerialNumber(TS_RESP_CTX* context, void* self);
};

// OpenSSL calls this from inside TS_RESP_create_response, on the thread of the request, with self
// being the TImpl registered beside it. It takes Lock, which is not recursive, so the caller must
// not hold it.
ASN1_INTEGER* TTsaServer::TImpl::NextSerialNumber(TS_RESP_CTX* context, void* self) {
  auto* impl = static_cast<TImpl*>(self);
  std::lock_guard lock(impl->Lock);
  if (impl->Refusing) {
    // No serial: the answer goes out with the status set here.
    TS_RESP_CTX_set_status_info(context, TS_STATUS_REJECTION, "Служба штампов времени приостановлена");
    TS_RESP_CTX_add_failure_info(context, TS_INFO_SYSTEM_FAILURE);
    return nullptr;
  }
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // Serials run 1, 2, 3 and so on for the life of the server object; a refused request uses none
  // up. OpenSSL takes over the returned integer and frees it.
  if (serial != nullptr) ASN1_INTEGER_set_uint64(serial, impl->NextSerial++);
  return serial;
}

// Builds a fresh context for the request, so concurrent requests share no OpenSSL response state.
// The setters are joined by &&, so the first failure skips the rest and ends in a single Fail.
std::string TTsaServer::TImpl::AnswerTimeStamp(const std::string& query) {
  TOssl<TS_RESP_CTX, TS_RESP_CTX_free> context(TS_RESP_CTX_new());
  TOssl<ASN1_OBJECT, ASN1_OBJECT_free> policy(OBJ_txt2obj(kPolicy, 1));
  TOssl<STACK_OF(X509), FreeCerts> chain(sk_X509_new_null());
  const EVP_MD* md = SigningDigest(TsaKey.get());
  // The extra reference is for the stack, which releases its certificates when it is freed;
  // without it CaCert would lose the server's own reference.
  bool ok = context && policy && chain && X509_up_ref(CaCert.get()) && sk_X509_push(chain.get(), CaCert.get()) > 0 &&
            TS_RESP_CTX_set_signer_cert(context.get(), TsaCert.get()) &&
            TS_RESP_CTX_set_signer_key(context.get(), TsaKey.get()) &&
            TS_RESP_CTX_set_signer_digest(context.get(), md) && TS_RESP_CTX_set_ess_cert_id_digest(context.get(), md) &&
            TS_RESP_CTX_set_certs(context.get(), chain.get()) && TS_RESP_CTX_set_def_policy(context.get(), policy.get()) &&
            TS_RESP_CTX_set_accuracy(context.get(), 1, 0, 0);
  // These are the digests a client may have used for its data. Digests that OpenSSL does not know,
  // such as the GOST ones without the engine, are skipped instead of failing the context.
  for (const int nid : {NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512, NID_id_GostR3411_94, NID_sha256,
                        NID_sha384, NID_sha512}) {
    if (const EVP_MD* digest = EVP_get_digestbynid(nid); ok && digest != nullptr)
      ok = TS_RESP_CTX_add_md(context.get(), digest);
  }
  if (!ok) Fail("time-stamp context");
  TS_RESP_CTX_set_serial_cb(context.get(), &NextSerialNumber, this);
  BIO* in = BIO_new_mem_buf(query.data(), static_cast<int>(query.size()));
  // A request that OpenSSL turns down, or that the serial callback refuses, still yields a
  // response with a rejection status. Null therefore means that no answer could be built at all.
  TOssl<TS_RESP, TS_RESP_free> response(TS_RESP_create_response(context.get(), in));
  BIO_free(in);
  ERR_clear_error();
  if (!response) Fail("time-stamp answer");
  // Counts rejections too, since they are answers as well.
  ++TimeStamps;
  return Der(response.get(), &i2d_TS_RESP);
}

// Looks the serial up in the form that Revoke stores: both sides go through BN_bn2hex, which
// writes upper-case digits in whole bytes. Serial 0xa1b becomes "0A1B" here and there. The time is
// written to *when only if the result is true.
bool TTsaServer::TImpl::IsRevoked(const ASN1_INTEGER* serial, std::time_t* when) {
  TOssl<BIGNUM, BN_free> number(ASN1_INTEGER_to_BN(serial, nullptr));
  char* hex = number ? BN_bn2hex(number.get()) : nullptr;
  const std::string key = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  std::lock_guard lock(Lock);
  const auto found = Revoked.find(key);
  if (found == Revoked.end()) return false;
  *when = found->second;
  return true;
}

std::string TTsaServer::TImpl::AnswerOcsp(const std::string& query) {
  // Counted on entry, so malformed requests and those answered with tryLater are included.
  ++OcspAnswers;
  const auto* p = reinterpret_cast<const unsigned char*>(query.data());
  TOssl<OCSP_REQUEST, OCSP_REQUEST_free> request(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(query.size())));
  // -1 stands for "no refusal", because the OCSP status codes start at 0 for success. A malformed
  // request keeps its own status even while the responder is set unavailable.
  int refusal = request ? -1 : OCSP_RESPONSE_STATUS_MALFORMEDREQUEST;
  {
    std::lock_guard lock(Lock);
    if (refusal < 0 && OcspUnavailable) refusal = OCSP_RESPONSE_STATUS_TRYLATER;
  }
  TOssl<OCSP_RESPONSE, OCSP_RESPONSE_free> response;
  if (refusal >= 0) {
    // A refusal carries a status and no body, so nothing is signed for it.
    response.reset(OCSP_response_create(refusal, nullptr));
  } else {
    TOssl<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_BASICRESP_new());
    TOssl<ASN1_TIME, ASN1_TIME_free> now(X509_gmtime_adj(nullptr, 0));
    // One day from now, offered as the next update time; the revocation list uses the same span.
    TOssl<ASN1_TIME, ASN1_TIME_free> next(X509_time_adj_ex(nullptr, 1, 0, nullptr));
    bool ok = basic && now && next;
    // A request may ask about several certificates, and each id gets its own status in the one
    // signed answer.
    for (int i = 0; ok && i < OCSP_request_onereq_count(request.get()); ++i) {
      OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), i));
      ASN1_OBJECT* digest = nullptr;
      ASN1_INTEGER* serial = nullptr;
      OCSP_id_get0_info(nullptr, &digest, nullptr, &serial, id);
      const EVP_MD* md = EVP_get_digestbyobj(digest);
      // Only certificates of this CA are known: the id's issuer hashes must be its.
      TOssl<OCSP_CERTID, OCSP_CERTID_free> own(
          md != nullptr ? OCSP_cert_id_new(md, X509_get_subject_name(CaCert.get()),
                                           X509_get0_pubkey_bitstr(CaCert.get()), serial)
                        : nullptr);
      std::time_t revokedAt = 0;
      int status = V_OCSP_CERTSTATUS_UNKNOWN;
      // The comparison covers the issuer hashes and not the serial, and 0 means equal. To make
      // them comparable, own was built with the digest the client chose. A foreign issuer or an
      // unknown digest leaves the status at unknown; for this CA, a serial absent from Revoked is
      // answered as good.
      if (own && OCSP_id_issuer_cmp(own.get(), id) == 0)
        status = IsRevoked(serial, &revokedAt) ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD;
      TOssl<ASN1_TIME, ASN1_TIME_free> revoked(status == V_OCSP_CERTSTATUS_REVOKED ? ASN1_TIME_set(nullptr, revokedAt)
                                                                                    : nullptr);
      ok = OCSP_basic_add1_status(basic.get(), id, status, OCSP_REVOKED_STATUS_UNSPECIFIED, revoked.get(), now.get(),
                                  next.get()) != nullptr;
    }
    // The nonce has to be copied before signing, as the signature covers it. OCSP_copy_nonce also
    // returns a positive value when the request has no nonce, so such requests pass.
    ok = ok && OCSP_copy_nonce(basic.get(), request.get()) > 0 &&
         OCSP_basic_sign(basic.get(), CaCert.get(), CaKey.get(), SigningDigest(CaKey.get()), nullptr, 0);
    if (!ok) Fail("OCSP answer");
    response.reset(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
  }
  ERR_clear_error();
  if (!response) Fail("OCSP answer");
  return Der(response.get(), &i2d_OCSP_RESPONSE);
}

// Builds and signs a new list on each call, so a revocation shows in the next download.
std::string TTsaServer::TImpl::RevocationList() {
  TOssl<X509_CRL, X509_CRL_free> crl(X509_CRL_new());
  TOssl<ASN1_TIME, ASN1_TIME_free> now(X509_gmtime_adj(nullptr, 0));
  TOssl<ASN1_TIME, ASN1_TIME_free> next(X509_time_adj_ex(nullptr, 1, 0, nullptr));
  TOssl<ASN1_INTEGER, ASN1_INTEGER_free> number(ASN1_INTEGER_new());
  // Version 2 is needed because the list carries an extension, the CRL number. That number is the
  // current Unix time, which grows across restarts without a stored counter as long as the clock
  // moves forward; two lists made in the same second share it.
  bool ok = crl && now && next && number && X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) &&
            X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(CaCert.get())) &&
            X509_CRL_set1_lastUpdate(crl.get(), now.get()) && X509_CRL_set1_nextUpdate(crl.get(), next.get()) &&
            ASN1_INTEGER_set_int64(number.get(), static_cast<std::int64_t>(std::time(nullptr))) &&
            X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, number.get(), 0, 0);
  {
    std::lock_guard lock(Lock);
    for (const auto& [serialHex, when] : Revoked) {
      BIGNUM* value = nullptr;
      X509_REVOKED* entry = X509_REVOKED_new();
      TOssl<ASN1_TIME, ASN1_TIME_free> date(ASN1_TIME_set(nullptr, when));
      ASN1_INTEGER* serial = BN_hex2bn(&value, serialHex.c_str()) ? BN_to_ASN1_INTEGER(value, nullptr) : nullptr;
      BN_free(value);
      // X509_CRL_add0_revoked takes over the entry, so it is freed below only when the chain has
      // failed. The serial and the date are copied into the entry and are released here in either
      // case.
      ok = ok && entry != nullptr && serial != nullptr && date && X509_REVOKED_set_serialNumber(entry, serial) &&
           X509_REVOKED_set_revocationDate(entry, date.get()) && X509_CRL_add0_revoked(crl.get(), entry);
      if (!ok) X509_REVOKED_free(entry);
      ASN1_INTEGER_free(serial);
    }
  }
  // Sorting changes the order of the entries and so must come before signing. Lock is already
  // released, so signing does not hold up other requests.
  ok = ok && X509_CRL_sort(crl.get()) && X509_CRL_sign(crl.get(), CaKey.get(), SigningDigest(CaKey.get())) > 0;
  if (!ok) Fail("revocation list");
  return Der(crl.get(), &i2d_X509_CRL);
}

TTsaServer::TTsaServer(const TTsaSettings& settings) : FImpl(std::make_unique<TImpl>()) {
  // Must come before the keys are read: without the engine OpenSSL cannot load a GOST key.
  UseGostEngineIfPresent();
  FImpl->CaCert = ReadCertificate(settings.CaCert);
  FImpl->CaKey = ReadKey(settings.CaKey);
  FImpl->TsaCert = ReadCertificate(settings.TsaCert);
  FImpl->TsaKey = ReadKey(settings.TsaKey);
  // Checked at start-up so that an unsuitable certificate stops the server here instead of failing
  // each time-stamp request later.
  if (X509_check_purpose(FImpl->TsaCert.get(), X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1)
    throw std::runtime_error("olm-tsa: " + settings.TsaCert.string() +
                             " is no time-stamping certificate (critical extended key usage timeStamping)");
  TImpl* impl = FImpl.get();
  // Makes an HTTP handler from a TImpl method that takes the request body. The raw impl pointer
  // stays valid because the destructor ends the listening thread before FImpl is released.
  // RevocationList takes no body and therefore has its own handler below.
  auto serve = [impl](const char* contentType, auto answer) {
    return [impl, contentType, answer](const httplib::Request& request, httplib::Response& response) {
      try {
        response.set_content((impl->*answer)(request.body), contentType);
      } catch (const std::exception& e) {
        response.status = 500;
        response.set_content(e.what(), "text/plain; charset=utf-8");
      }
    };
  };
  FImpl->Server.Post("/tsa", serve("application/timestamp-reply", &TImpl::AnswerTimeStamp));
  FImpl->Server.Post("/ocsp", serve("application/ocsp-response", &TImpl::AnswerOcsp));
  FImpl->Server.Get("/crl", [impl](const httplib::Request&, httplib::Response& response) {
    try {
      response.set_content(impl->RevocationList(), "application/pkix-crl");
    } catch (const std::exception& e) {
      response.status = 500;
      response.set_content(e.what(), "text/plain; charset=utf-8");
    }
  });
  // Applies to the whole process: a client that hangs up early then causes a write error instead
  // of a signal that would end the program.
  std::signal(SIGPIPE, SIG_IGN);
  // Binding happens on the caller's thread, so a failure can be thrown from the constructor and
  // the port is known before the listening thread exists. A failed bind leaves Port at 0 or
  // negative, and the check below catches both.
  if (settings.Port == 0) {
    FImpl->Port = FImpl->Server.bind_to_any_port(kHost);
  } else if (FImpl->Server.bind_to_port(kHost, settings.Port)) {
    FImpl->Port = settings.Port;
  }
  if (FImpl->Port <= 0)
    throw std::runtime_error("olm-tsa: cannot listen on 127.0.0.1:" + std::to_string(settings.Port));
  FImpl->Thread = std::thread([impl] { impl->Server.listen_after_bind(); });
  // The destructor must find the accept loop running, or it could not end it.
  while (!FImpl->Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TTsaServer::~TTsaServer() {
  // The order matters: stop ends the accept loop, and join then waits for the thread, which uses
  // FImpl until it returns.
  FImpl->Server.stop();
  if (FImpl->Thread.joinable()) FImpl->Thread.join();
}

int TTsaServer::Port() const { return FImpl->Port; }

std::string TTsaServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FImpl->Port) + path;
}

// Brings the serial into the form IsRevoked looks up, so "a1b" and "0A1B" name the same
// certificate. Revoking it again replaces the earlier time with the current one.
void TTsaServer::Revoke(const std::string& serialHex) {
  BIGNUM* value = nullptr;
  if (!BN_hex2bn(&value, serialHex.c_str())) throw std::invalid_argument("olm-tsa: bad serial " + serialHex);
  char* canonical = BN_bn2hex(value);
  BN_free(value);
  std::lock_guard lock(FImpl->Lock);
  FImpl->Revoked[canonical] = std::time(nullptr);
  OPENSSL_free(canonical);
}

void TTsaServer::SetRefusing(bool refusing) {
  // Takes effect with the next time stamp that asks for a serial number; one that already has its
  // serial is still granted.
  std::lock_guard lock(FImpl->Lock);
  FImpl->Refusing = refusing;
}

void TTsaServer::SetOcspUnavailable(bool unavailable) {
  std::lock_guard lock(FImpl->Lock);
  FImpl->OcspUnavailable = unavailable;
}

int TTsaServer::TimeStampCount() const { return FImpl->TimeStamps; }
int TTsaServer::OcspCount() const { return FImpl->OcspAnswers; }

}  // namespace olm::tsa
