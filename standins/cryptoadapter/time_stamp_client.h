#pragma once
// RFC 3161 time stamps for long-term signatures.

#include <string>

#include "standins/cryptoadapter/trust_stores.h"

namespace olm::cryptoadapter {

// A time-stamp token (DER of its ContentInfo) over the `md` digest of `data` from
// the server at `url`. The answer must grant the stamp, carry the request's imprint
// and nonce, and be signed by a time-stamping certificate that chains to the
// trusted roots; anything else raises EAdapterError with a Russian message: no
// address, server unreachable or answering an HTTP error, a refusal, a bad answer.
TBytes RequestTimeStamp(const std::string& url, const EVP_MD* md, const TBytes& data, const TTrustStores& trust);

}  // namespace olm::cryptoadapter
