#pragma once
// The TLS identity of a new installation: a fresh key made on this machine and a
// self-signed certificate for 127.0.0.1 and localhost.

#include <filesystem>

namespace olm {

// Writes srvkey.pem (P-256 key, mode 0600) and srvcert.pem (valid 825 days) into
// `folder`, each replacing an older file only once it is complete. Raises EOSError
// or Exception on failure.
void MakeServerCertificate(const std::filesystem::path& folder);

}  // namespace olm
