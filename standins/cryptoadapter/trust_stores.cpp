/*
 * Loads trusted roots and intermediate certificates from two folders and builds verified chains
 * with them. LoadTrustStores puts the ROOT files into an OpenSSL store and keeps the CA files as a
 * plain stack, which BuildChain offers only as possible links: a chain has to end in the store to
 * be accepted. Certificates are shared by reference count, so each stack or store holds references
 * of its own.
 */
#include "standins/cryptoadapter/trust_stores.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>

namespace olm::cryptoadapter {

namespace {

// For containers in /x/keys the name "CA" gives /x/certstore/CA.
std::filesystem::path StoreFolder(const char* name) {
  return KeyContainersFolder().parent_path() / "certstore" / name;
}

// Every certificate of the folder's files (DER, or PEM with one or more).
PCertStack ReadFolder(const std::filesystem::path& folder) {
  PCertStack certs(sk_X509_new_null());
  if (!certs) RaiseOpenSsl("certificate store");
  // With an error code the iterator does not throw for a missing folder, which then reads as an
  // empty one.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // DER is tried first and yields one certificate per file; the stack takes ownership of it.
    if (X509* der = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()))) {
      sk_X509_push(certs.get(), der);
      continue;
    }
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    // Reading past the last PEM block returns null and queues an error, which is cleared after the
    // loop over the files.
    while (X509* pem = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr)
      sk_X509_push(certs.get(), pem);
    BIO_free(bio);
  }
  ERR_clear_error();
  return certs;
}

}  // namespace

TTrustStores LoadTrustStores() {
  TTrustStores trust{PX509Store(X509_STORE_new()), ReadFolder(StoreFolder("CA"))};
  if (!trust.Roots) RaiseOpenSsl("certificate store");
  const PCertStack roots = ReadFolder(StoreFolder("ROOT"));
  // The store takes its own reference to each root, so the temporary stack can be freed on return.
  for (int i = 0; i < sk_X509_num(roots.get()); ++i) X509_STORE_add_cert(trust.Roots.get(), sk_X509_value(roots.get(), i));
  ERR_clear_error();  // the same root twice is no failure
  return trust;
}

PCertStack BuildChain(X509* cert, const TTrustStores& trust, STACK_OF(X509)* extra) {
  // A new stack, so adding the extra certificates leaves the shared intermediates unchanged. The
  // context does not own it, and it must outlive the verification.
  PCertStack untrusted(X509_chain_up_ref(trust.Intermediates.get()));
  for (int i = 0; extra != nullptr && i < sk_X509_num(extra); ++i) {
    X509* candidate = sk_X509_value(extra, i);
    X509_up_ref(candidate);
    sk_X509_push(untrusted.get(), candidate);
  }
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context == nullptr || !X509_STORE_CTX_init(context, trust.Roots.get(), cert, untrusted.get())) {
    X509_STORE_CTX_free(context);
    RaiseOpenSsl("certificate chain");
  }
  const bool verified = X509_verify_cert(context) == 1;
  // Read before the context is freed, for the message below.
  const int reason = X509_STORE_CTX_get_error(context);
  // The chain runs from the certificate to its root and holds its own references, so it outlives
  // the context.
  PCertStack chain(verified ? X509_STORE_CTX_get1_chain(context) : nullptr);
  X509_STORE_CTX_free(context);
  ERR_clear_error();
  if (!chain)
    throw EAdapterError(kErrNotFound, "Не удалось построить цепочку доверия сертификата \"" + CertificateLabel(cert) +
                                          "\": " + X509_verify_cert_error_string(reason));
  return chain;
}

// Gives the subject's common name in UTF-8, or the whole subject on one line when there is no
// common name or it cannot be converted. Both OpenSSL calls allocate their text, which is copied
// into the label and then freed.
std::string CertificateLabel(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  unsigned char* text = nullptr;
  std::string label;
  if (index >= 0 && ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index))) >= 0) {
    label = reinterpret_cast<const char*>(text);
  } else {
    char* line = X509_NAME_oneline(subject, nullptr, 0);
    label = line != nullptr ? line : "";
    OPENSSL_free(line);
  }
  OPENSSL_free(text);
  return label;
}

}  // namespace olm::cryptoadapter
