#pragma once
// HTTP exchanges of the long-term signatures: time-stamp requests, OCSP requests
// and revocation list downloads, through libcurl.

#include <string>

#include "standins/cryptoadapter/adapter_support.h"

namespace olm::cryptoadapter {

// The code recorded when a service cannot be reached or answers with an error
// (the system's "cannot connect" result).
inline constexpr std::uint32_t kErrServiceUnavailable = 0x80072EFD;

// POSTs `body` with `contentType` to `url` (GET when `body` is null) and returns the
// answer's body. A transport failure or an HTTP status other than 200 raises
// EAdapterError(kErrServiceUnavailable) naming `service` (a Russian noun phrase such
// as "Служба штампов времени") and the address. Only http and https are followed;
// the exchange gives up after 30 s.
TBytes HttpExchange(const std::string& service, const std::string& url, const std::string& contentType,
                    const TBytes* body);

}  // namespace olm::cryptoadapter
