#pragma once
// The certificates the long-term signatures are checked against: the user's
// trusted roots (store "ROOT") and the intermediate authorities (store "CA"), in
// the folders of the certificate store beside the key containers.

#include "standins/cryptoadapter/openssl_ptr.h"

namespace olm::cryptoadapter {

// Read once per long-term signature; not shared between threads.
struct TTrustStores {
  PX509Store Roots;           // every certificate of the "ROOT" folder, trusted
  PCertStack Intermediates;   // every certificate of the "CA" folder, untrusted
};

// ${XDG_DATA_HOME:-$HOME/.local/share}/olm/certstore/{ROOT,CA}; a file that holds
// no certificate (DER or PEM) is skipped, a missing folder is an empty store.
TTrustStores LoadTrustStores();

// The chain of `cert` up to a trusted root, the certificate first and the root
// last, with `extra` (certificates of the signature) as further untrusted
// candidates. Raises EAdapterError when no valid chain exists.
PCertStack BuildChain(X509* cert, const TTrustStores& trust, STACK_OF(X509)* extra);

// The subject's common name (else the whole subject) for messages.
std::string CertificateLabel(X509* cert);

}  // namespace olm::cryptoadapter
