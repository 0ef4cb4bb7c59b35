/*
 * Implements the settings object of the ORB and a certificate provider. Parameters and the SSL
 * mode go to the object behind TOrbRuntime::Instance(), while the state and the certificate texts
 * are kept in TORBProvider's own members. Parameters have to be set before the ORB starts, since
 * SetParameter is refused afterwards. Operations that hand out text run in CallGuard and return a
 * copy made by GiveText.
 */
#include "standins/corelink/orb_provider.h"

#include "standins/corelink/orb_runtime.h"

namespace olm::corelink {

namespace {

constexpr char kVersion[] = "corelink 1.0 (omniORB)";

THResult GiveEmpty(const char* operation, char** text) {
  return CallGuard(operation, [&] {
    // Checked inside the guarded body so that the failure also leaves a text for the calling
    // thread.
    if (text == nullptr) throw ECallFailure(platform::E_POINTER, "an output argument is null");
    *text = GiveText("");
    return platform::S_OK;
  });
}

}  // namespace

THResult TORBProvider::GetState(std::int32_t* state) noexcept {
  // Returned without CallGuard, so the thread's error text stays as it was.
  if (state == nullptr) return platform::E_POINTER;
  *state = FState.load();
  return platform::S_OK;
}

THResult TORBProvider::Initialize(std::int32_t mode) noexcept {
  return CallGuard("ORBProvider.Initialize", [&] {
    // 1 is the one mode accepted; even 0, the state Shutdown stores, is refused.
    if (mode != 1) throw ECallFailure(platform::E_INVALIDARG, "unknown mode " + std::to_string(mode));
    // Comes before the store: if getting the ORB throws, FState keeps its earlier value and the
    // caller receives the translated error.
    TOrbRuntime::Instance().Orb();
    FState.store(mode);
    return platform::S_OK;
  });
}

THResult TORBProvider::Shutdown() noexcept {
  // Changes this state alone; TOrbRuntime is not called.
  FState.store(0);
  return platform::S_OK;
}

// A null name is looked up as an empty one, whereas SetParameter refuses both.
THResult TORBProvider::GetParameter(const char* name, char** value) noexcept {
  return CallGuard("ORBProvider.GetParameter", [&] {
    if (value == nullptr) throw ECallFailure(platform::E_POINTER, "an output argument is null");
    *value = GiveText(TOrbRuntime::Instance().Parameter(name ? name : ""));
    return platform::S_OK;
  });
}

THResult TORBProvider::SetParameter(const char* name, const char* value) noexcept {
  return CallGuard("ORBProvider.SetParameter", [&] {
    if (name == nullptr || *name == '\0') throw ECallFailure(platform::E_INVALIDARG, "a parameter name is needed");
    // A null value is passed on as an empty one; a false answer means the setting came too late.
    if (!TOrbRuntime::Instance().SetParameter(name, value ? value : ""))
      throw ECallFailure(platform::E_UNEXPECTED, "the ORB has started already");
    return platform::S_OK;
  });
}

THResult TORBProvider::GetVersion(char** version) noexcept {
  return CallGuard("ORBProvider.GetVersion", [&] {
    if (version == nullptr) throw ECallFailure(platform::E_POINTER, "an output argument is null");
    *version = GiveText(kVersion);
    return platform::S_OK;
  });
}

THResult TORBProvider::GetSSLMode(std::int32_t* mode) noexcept {
  if (mode == nullptr) return platform::E_POINTER;
  *mode = TOrbRuntime::Instance().SSLMode();
  return platform::S_OK;
}

THResult TORBProvider::SetSSLMode(std::int32_t mode) noexcept {
  TOrbRuntime::Instance().SetSSLMode(mode);
  return platform::S_OK;
}

THResult TORBProvider::Store(std::string& setting, const char* text) noexcept {
  // The same lock serves all four settings written through here, and a null text empties the
  // setting.
  std::lock_guard lock(FLock);
  setting = text ? text : "";
  return platform::S_OK;
}

THResult TORBProvider::SetCertificate(const char* text) noexcept { return Store(FCertificate, text); }

THResult TORBProvider::SetPrivateKey(const char* text) noexcept { return Store(FPrivateKey, text); }

THResult TORBProvider::SetPrivateKeyPassword(const char* text) noexcept { return Store(FKeyPassword, text); }

THResult TORBProvider::SetCACertificates(const char* text) noexcept { return Store(FCACertificates, text); }

// The first argument plays no part in the answer, and the operation name serves only as the prefix
// of an error text.
THResult TSSLCertificateProvider::GetCertificate(const char*, char** text) noexcept {
  return GiveEmpty("SSLCertificateProvider.GetCertificate", text);
}

THResult TSSLCertificateProvider::GetPrivateKey(const char*, char** text) noexcept {
  return GiveEmpty("SSLCertificateProvider.GetPrivateKey", text);
}

THResult TSSLCertificateProvider::GetPrivateKeyPassword(const char*, char** text) noexcept {
  return GiveEmpty("SSLCertificateProvider.GetPrivateKeyPassword", text);
}

THResult TSSLCertificateProvider::GetCACertificates(char** text) noexcept {
  return GiveEmpty("SSLCertificateProvider.GetCACertificates", text);
}

}  // namespace olm::corelink
