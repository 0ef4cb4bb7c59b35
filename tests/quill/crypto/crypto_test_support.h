#pragma once
// Shared by the cryptography tests: the provisioned machine (test CA, user
// certificates in the "MY" store, their keys in containers, the CSPs in the
// registry) made once per test program by the provisioning script, and running the
// openssl command as an independent checker.

#include <filesystem>
#include <string>

#include <vector>

#include "quill/crypto/crypto_utils.h"
#include "tests/support/temp_dir.h"

namespace olm::test {

// The folder with the certificates and keys made by the provisioning script
// (ca.pem, user2012.pem/.der/.key, user2001.pem/.der/.key); provisions on first use.
const std::filesystem::path& ProvisionedFolder();

TBytes ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const TBytes& bytes);

// Runs a shell command line; its exit status (standard output and error go to
// `output` when given).
int RunShell(const std::string& command, std::string* output = nullptr);

}  // namespace olm::test

namespace olm::test {

// Points the adapter library's call record at a fresh file for the scope.
class TAdapterRecord {
 public:
  TAdapterRecord();
  // The recorded lines so far; Clear forgets them.
  std::vector<std::string> Lines() const;
  void Clear() const;

 private:
  TTempDir FDir;
  TScopedEnv FEnv;
};

}  // namespace olm::test
