#pragma once
// Shared by the cryptography tests: the provisioned machine (test CA, user
// certificates in the "MY" store, their keys in containers, the CSPs in the
// registry) made once per test program by the provisioning script, and running the
// openssl command as an independent checker.

#include <filesystem>
#include <mutex>
#include <string>

#include <vector>

#include "quill/crypto/certificate_info.h"
#include "quill/crypto/crypto_utils.h"
#include "quill/crypto/key_consent.h"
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

// The hash algorithm of GOST R 34.11-2012 (256 bits).
inline constexpr const char* kGost2012 = "1.2.643.7.1.1.2.2";

// The certificate of a file of the provisioned folder.
inline PCertificateInfo Cert(const std::string& file) { return CreateCertificateInfo(ReadBytes(ProvisionedFolder() / file)); }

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

namespace olm::test {

// The PIN of the provisioned container olm-test-user2012pin (the script's default).
inline constexpr const char* kTestPin = "12345678";
inline constexpr const char* kPinContainer = "olm-test-user2012pin";
inline constexpr const char* kPinOwner = "Сидорова Анна Сергеевна";

// The scripted person at the PIN window: records every question and answers each
// with `Answer` and `Pin`. Any thread.
class TScriptedPinPrompt final : public IPinPrompt {
 public:
  EPinAnswer Answer = EPinAnswer::Entered;
  std::string Pin = kTestPin;

  EPinAnswer AskPin(const TPinQuestion& question, TSecretText& pin) override {
    const std::lock_guard lock(FLock);
    FQuestions.push_back(question);
    if (Answer == EPinAnswer::Entered) pin = TSecretText(Pin.data(), Pin.size());
    return Answer;
  }
  void Close() override {}
  std::vector<TPinQuestion> Questions() const {
    const std::lock_guard lock(FLock);
    return FQuestions;
  }

 private:
  mutable std::mutex FLock;
  std::vector<TPinQuestion> FQuestions;
};

}  // namespace olm::test
