#pragma once
// A reference-counted view of one certificate: the readings of TWCertContext, the
// costlier ones cached under fixed text keys, and further attributes that callers
// place under their own keys.
//
// Threading: an object is used by one thread at a time; its cache is not guarded.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/variant.h"
#include "platform/com.h"
#include "quill/crypto/cert_context.h"

namespace olm {

// What the cached serial-number readings hold when the certificate has none.
inline constexpr const char* kNotSpecified = "Not specified";

class ICertificateInfo {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{4AC70429-64A0-422E-A645-FDDAA656E992}");
  virtual ~ICertificateInfo() = default;

  virtual std::string get_SerialNumber() = 0;
  virtual std::string get_IssuerName() = 0;
  virtual std::string get_IssuerCertSerialNumber() = 0;     // cached
  virtual std::string get_PublisherCertSerialNumber() = 0;  // cached
  virtual std::string get_IssuerFullName() = 0;             // cached
  virtual std::string get_IssuerSignTool() = 0;             // cached
  virtual std::string get_SubjectName() = 0;
  virtual std::string get_SubjectOrg() = 0;
  virtual std::string get_SubjectTitle() = 0;
  virtual std::string get_FullAddress() = 0;
  virtual std::string get_SubjectINN() = 0;
  virtual std::string get_SubjectOGRN() = 0;
  virtual std::string get_AssigneeName() = 0;
  virtual std::string get_DistributionPoint() = 0;  // cached
  virtual std::string get_SignatureAlgorithm() = 0;
  virtual TDateTime get_ValidFrom() = 0;
  virtual TDateTime get_ValidTo() = 0;
  virtual bool get_CanActAsCA() = 0;        // cached
  virtual bool get_CanActAsEndEntry() = 0;  // cached
  // Looks `key` up among the stored attributes only.
  virtual bool TryGetAttr(const std::string& key, TVariant& value) = 0;
  // Adds `key` or replaces its value.
  virtual void SetAttr(const std::string& key, const TVariant& value) = 0;
  virtual TBytes GetBytes() = 0;
  // Base64 of GetBytes with a CR LF after every 76 characters.
  virtual std::string GetBase64() = 0;
};
using PCertificateInfo = std::shared_ptr<ICertificateInfo>;

class TCertificateInfo final : public ICertificateInfo {
 public:
  explicit TCertificateInfo(std::unique_ptr<TWCertContext> context);

  std::string get_SerialNumber() override { return FContext->GetSerialNumber(); }
  std::string get_IssuerName() override { return FContext->GetIssuerName(); }
  std::string get_IssuerCertSerialNumber() override;
  std::string get_PublisherCertSerialNumber() override;
  std::string get_IssuerFullName() override;
  std::string get_IssuerSignTool() override;
  std::string get_SubjectName() override { return FContext->GetSubjectName(); }
  std::string get_SubjectOrg() override { return FContext->GetSubjectOrg(); }
  std::string get_SubjectTitle() override { return FContext->GetSubjectTitle(); }
  std::string get_FullAddress() override { return FContext->GetFullAddress(); }
  std::string get_SubjectINN() override { return FContext->GetSubjectINN(); }
  std::string get_SubjectOGRN() override { return FContext->GetSubjectOGRN(); }
  std::string get_AssigneeName() override { return FContext->GetAssigneeName(); }
  std::string get_DistributionPoint() override;
  std::string get_SignatureAlgorithm() override { return FContext->GetSignatureAlgorithm(); }
  TDateTime get_ValidFrom() override { return FContext->GetValidFrom(); }
  TDateTime get_ValidTo() override { return FContext->GetValidTo(); }
  bool get_CanActAsCA() override;
  bool get_CanActAsEndEntry() override;
  bool TryGetAttr(const std::string& key, TVariant& value) override;
  void SetAttr(const std::string& key, const TVariant& value) override;
  TBytes GetBytes() override { return FContext->GetBytes(); }
  std::string GetBase64() override;

 private:
  // The value under `key`, computed by `read` and stored the first time.
  template <class TRead>
  const TVariant& Cached(const std::string& key, TRead read);

  std::unique_ptr<TWCertContext> FContext;
  std::unique_ptr<std::vector<std::pair<std::string, TVariant>>> FAttrs;  // made on first use
};

// A certificate information object of DER, PEM or base64 certificate bytes;
// raises EOSError when they do not form a certificate.
PCertificateInfo CreateCertificateInfo(std::span<const std::uint8_t> bytes);

// The certificates of the current user's store "MY", in store order.
std::vector<PCertificateInfo> ListSystemCertificates();

class TCryptoLogin {
 public:
  static void GetCertificates(std::vector<PCertificateInfo>& list) { list = ListSystemCertificates(); }
};

}  // namespace olm
