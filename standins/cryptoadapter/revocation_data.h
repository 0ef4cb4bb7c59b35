#pragma once
// The revocation evidence of a certificate chain for long-term signatures: an OCSP
// answer from the responder that the certificate's Authority Information Access
// names, else the revocation list of its distribution point.

#include <vector>

#include "standins/cryptoadapter/trust_stores.h"

namespace olm::cryptoadapter {

// One certificate's evidence: exactly one of the two is set.
struct TRevocationEvidence {
  POcspBasic Ocsp;  // a verified "good" answer for the certificate
  PCrl Crl;         // a verified, current list without the certificate
};

// The evidence for `cert`, issued by `issuer`. Raises EAdapterError when the
// certificate names no source, a source cannot be reached or answers with an
// error, the answer does not verify or is stale, or the certificate is revoked or
// unknown to the responder.
TRevocationEvidence FetchRevocation(X509* cert, X509* issuer, const TTrustStores& trust);

}  // namespace olm::cryptoadapter
