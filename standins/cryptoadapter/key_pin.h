#pragma once
// Asking the service for the PIN of a protected key container through its
// callback, as a provider asks in its own window.

#include <string>

#include "contracts/tiv_crypto_intf.h"
#include "standins/cryptoadapter/adapter_support.h"

namespace olm::cryptoadapter {

// The PIN of `container`, whose certificate's subject is `owner`, asked through
// `callback` (which blocks while a person answers). Raises EAdapterCancelled when
// the person declines, EAdapterError(kErrSilentContext) when nobody can be asked
// (no display, or a service that asks for no PINs).
TPinText AskKeyPin(ICryptoCallback* callback, const std::string& container, const std::string& owner);

}  // namespace olm::cryptoadapter
