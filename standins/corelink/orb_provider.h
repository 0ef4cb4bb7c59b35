#pragma once
// The ORB provider with its SSL set-up, and the SSL certificate provider.
//
// This library has no SSL transport: an SSL mode other than 0 is kept, and every
// service then refuses to connect instead of talking in the clear.

#include <atomic>
#include <mutex>
#include <string>

#include "standins/corelink/call_guard.h"

namespace olm::corelink {

class TORBProvider final
    : public TWithErrorText<platform::TComObject<IORBProvider, IORBSSLSetup, ICallErrorText>> {
 public:
  static constexpr const char* ClassName = "ORBProvider";
  static constexpr TGUID ClassId = kORBProviderClassId;

  THResult GetState(std::int32_t* state) noexcept override;
  THResult Initialize(std::int32_t mode) noexcept override;
  THResult Shutdown() noexcept override;
  THResult GetParameter(const char* name, char** value) noexcept override;
  THResult SetParameter(const char* name, const char* value) noexcept override;
  THResult GetVersion(char** version) noexcept override;

  THResult GetSSLMode(std::int32_t* mode) noexcept override;
  THResult SetSSLMode(std::int32_t mode) noexcept override;
  THResult SetCertificate(const char* text) noexcept override;
  THResult SetPrivateKey(const char* text) noexcept override;
  THResult SetPrivateKeyPassword(const char* text) noexcept override;
  THResult SetCACertificates(const char* text) noexcept override;

 private:
  // Sets one of the TLS settings under the lock (null: empty).
  THResult Store(std::string& setting, const char* text) noexcept;
  std::atomic<std::int32_t> FState{0};
  std::mutex FLock;
  std::string FCertificate, FPrivateKey, FKeyPassword, FCACertificates;  // kept, never logged
};

// Hands out no SSL material: every text is empty.
class TSSLCertificateProvider final
    : public TWithErrorText<platform::TComObject<ISSLCertificateProvider, ICallErrorText>> {
 public:
  static constexpr const char* ClassName = "SSLCertificateProvider";
  static constexpr TGUID ClassId = kSSLCertificateProviderClassId;

  THResult GetCertificate(const char* userName, char** text) noexcept override;
  THResult GetPrivateKey(const char* userName, char** text) noexcept override;
  THResult GetPrivateKeyPassword(const char* userName, char** text) noexcept override;
  THResult GetCACertificates(char** text) noexcept override;
};

}  // namespace olm::corelink
