/*
 * Declares the two processors that put the signing and key interfaces on top of the shared
 * provider adapter. Both take the library pointer and hand it to the adapter base. The sign
 * processor can be configured freely before Sign opens a provider, while the key processor opens
 * one on construction and can fail there.
 */
#pragma once
// The sign and key processors over the adapter library.

#include "quill/crypto/crypto_serv.h"
#include "quill/crypto/tiv_crypto_lib.h"

namespace olm {

class TTivCryptoSignProc final : public TTivCryptoAdapter, public ICryptoSignProc {
 public:
  explicit TTivCryptoSignProc(PTivCryptoLibrary aLib) : TTivCryptoAdapter(std::move(aLib)) {}

  std::int32_t get_Format() override { return FFormat; }
  void set_Format(std::int32_t value) override;
  std::int32_t get_Flags() override { return FFlags; }
  void set_Flags(std::int32_t value) override;
  std::string get_HashAlgId() override { return FHash_AlgId; }
  // Needs no provider release, as Sign sends the value each time.
  void set_HashAlgId(const std::string& value) override { FHash_AlgId = value; }
  std::string get_TimeStampServer() override { return FTimeStampServer; }
  // Takes effect at the next Init, and only in the CAdES format.
  void set_TimeStampServer(const std::string& value) override { FTimeStampServer = value; }
  TBytes Sign(std::span<const std::uint8_t> data, const PCertificateInfo& certificate, bool hashData,
              TKeyConsent* consent = nullptr) override;

  // Opens the provider for `aProviderName` and sets the format's parameters.
  void Init(const std::string& aProviderName);

 private:
  std::int32_t FFormat = kSignFormatPlain;
  std::int32_t FFlags = 0;
  std::string FHash_AlgId = kDefaultHashAlgId;
  std::string FTimeStampServer;
};

class TTivCryptoCertProc final : public TTivCryptoAdapter, public ICryptoCertProc {
 public:
  // Opens the provider of the first installed supported CSP; raises "Необходимый
  // криптопровайдер не установлен" when there is none.
  explicit TTivCryptoCertProc(PTivCryptoLibrary aLib);

  // Accepts 256 or 512 and throws on any other value, keeping the old length.
  void set_KeyLength(std::int32_t bits) override;
  std::int32_t get_KeyLength() override { return FKeyLength; }
  // False means that the provider returned no identifier, and `request` is then unchanged.
  bool GenerateKeys(const std::string& serialNumber, const std::vector<std::string>& names,
                    const std::vector<std::string>& values, std::uint32_t count, const std::string& enhancedKeyUsage,
                    bool exportable, TCryptoCertRequest& request) override;
  bool ReGenerateKeys(std::span<const std::uint8_t> certBytes, bool exportable, TCryptoCertRequest& request,
                      TKeyConsent* consent = nullptr) override;

 private:
  // Selects the key algorithm in GenerateKeys only.
  std::int32_t FKeyLength = kKeyLength256;
};

}  // namespace olm
