#pragma once
// The processors through which the service signs and makes key requests, and
// their factories.
//
// Threading: a processor has no lock; the caller serialises the calls of one
// processor (the cached sign processor is shared by request threads).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "quill/crypto/certificate_info.h"
#include "quill/crypto/key_consent.h"

namespace olm {

// Signature formats and flags.
inline constexpr std::int32_t kSignFormatPlain = 0;
inline constexpr std::int32_t kSignFormatPkcs7 = 1;
inline constexpr std::int32_t kSignFormatCades = 2;
inline constexpr std::int32_t kSignFlagIncludeCertificate = 0x2;
inline constexpr std::int32_t kSignFlagCadesXLongType1 = 0x3000;
inline constexpr const char* kDefaultHashAlgId = "1.2.643.2.2.9";

// Lengths in bits of new GOST R 34.10-2012 keys, and the key algorithm OIDs that
// ask the adapter for them.
inline constexpr std::int32_t kKeyLength256 = 256;
inline constexpr std::int32_t kKeyLength512 = 512;
inline constexpr const char* kGost2012Key256AlgId = "1.2.643.7.1.1.1.1";
inline constexpr const char* kGost2012Key512AlgId = "1.2.643.7.1.1.1.2";

struct TCryptoCertRequest {
  std::string Id;
  std::string Data;  // the request as the adapter delivers it (base64 with line breaks)
  std::string KeyContainer;
};

class ICryptoSignProc {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{84433CC1-28F5-4F61-8665-E49BC4DFA1AD}");
  virtual ~ICryptoSignProc() = default;
  virtual std::int32_t get_Format() = 0;
  // A different format or flags drops the provider.
  virtual void set_Format(std::int32_t value) = 0;
  virtual std::int32_t get_Flags() = 0;
  virtual void set_Flags(std::int32_t value) = 0;
  virtual std::string get_HashAlgId() = 0;
  virtual void set_HashAlgId(const std::string& value) = 0;
  virtual std::string get_TimeStampServer() = 0;
  virtual void set_TimeStampServer(const std::string& value) = 0;
  // Signs `data` (to be hashed when `hashData`, else already the hash) with the key
  // of `certificate`. A key protected by a PIN is opened through `consent` (none:
  // such a key is refused).
  virtual TBytes Sign(std::span<const std::uint8_t> data, const PCertificateInfo& certificate, bool hashData,
                      TKeyConsent* consent = nullptr) = 0;
};
using PCryptoSignProc = std::shared_ptr<ICryptoSignProc>;

class ICryptoCertProc {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{2FC6CA5C-E0F7-49D8-BE89-E83A9D4987D2}");
  virtual ~ICryptoCertProc() = default;
  // The length of the GOST R 34.10-2012 keys that GenerateKeys makes: kKeyLength256
  // (the default) or kKeyLength512; raises for any other.
  virtual void set_KeyLength(std::int32_t bits) = 0;
  virtual std::int32_t get_KeyLength() = 0;
  // A new GOST R 34.10-2012 key pair of the set length and a request for the subject
  // attributes (the first `count` of names and values), signed with the matching
  // GOST R 34.11-2012 hash; true when a request was made.
  virtual bool GenerateKeys(const std::string& serialNumber, const std::vector<std::string>& names,
                            const std::vector<std::string>& values, std::uint32_t count,
                            const std::string& enhancedKeyUsage, bool exportable, TCryptoCertRequest& request) = 0;
  // A new key pair of the algorithm and length of the certificate `certBytes`'s key
  // and a request for its subject. When the old key is protected by a PIN, the PIN
  // is asked through `consent` and protects the new key too.
  virtual bool ReGenerateKeys(std::span<const std::uint8_t> certBytes, bool exportable, TCryptoCertRequest& request,
                              TKeyConsent* consent = nullptr) = 0;
};
using PCryptoCertProc = std::shared_ptr<ICryptoCertProc>;

// Signing settings: "name=value" entries; names are found without regard to case
// (the first entry of a name counts), values compared exactly.
using TSignSettings = std::vector<std::string>;
// The value of `name`, empty when absent.
std::string SignSettingValue(const TSignSettings& settings, std::string_view name);
// Sets format, flags, time-stamp server and hash algorithm from `settings`.
void ConfigureSignProc(ICryptoSignProc& proc, const TSignSettings& settings);
// Loads the adapter library from the program folder and makes a sign processor,
// configured by `settings` when given.
PCryptoSignProc NewSignProc(const TSignSettings* settings = nullptr);
// Loads the adapter library and makes a key processor; raises when no supported
// CSP is installed.
PCryptoCertProc NewCertProc();

}  // namespace olm
