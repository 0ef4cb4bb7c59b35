#pragma once
// Certificate contexts and the certificate store, read with OpenSSL and answered as
// the system's certificate calls would: names, serial numbers, the Russian subject
// attributes, the issuer's signing tool, CRL distribution points, the authority
// key identifier, validity and the basic constraints.
//
// Threading: a context is immutable and may be shared between threads; a
// TWCertContext or TWCertHStore object is used by one thread at a time.

#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/date_time.h"
#include "quill/crypto/crypto_utils.h"

namespace olm {

// Encoding types and name-string kinds, numbered as the system numbers them.
inline constexpr std::uint32_t X509_ASN_ENCODING = 0x1;
inline constexpr std::uint32_t PKCS_7_ASN_ENCODING = 0x10000;
inline constexpr std::uint32_t CERT_NAME_RDN_TYPE = 2;  // the X.500 text here
inline constexpr std::uint32_t CERT_NAME_ATTR_TYPE = 3;
inline constexpr std::uint32_t CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
inline constexpr std::uint32_t CERT_NAME_ISSUER_FLAG = 0x1;

// One decoded certificate: the platform's certificate context. Immutable.
class TCertContextData {
 public:
  // Raises EOSError (EBADMSG) when `encoded` is not one DER certificate.
  explicit TCertContextData(std::span<const std::uint8_t> encoded);
  ~TCertContextData();
  TCertContextData(const TCertContextData&) = delete;
  TCertContextData& operator=(const TCertContextData&) = delete;

  const X509* Cert() const { return FCert; }
  const TBytes& Encoded() const { return FEncoded; }

 private:
  TBytes FEncoded;
  X509* FCert = nullptr;
};
// A reference to a context; the context lives while any reference does.
using PCertContext = std::shared_ptr<const TCertContextData>;

// The context of certificate bytes with `encodingType` (X.509 must be among it).
PCertContext CertCreateCertificateContext(std::uint32_t encodingType, std::span<const std::uint8_t> encoded);

// One extension entry of a certificate.
struct TCertExtensionEntry {
  std::string ObjId;
  bool Critical = false;
  TBytes Value;  // the encoded value
};

enum class TCertificateExtensionType {
  etBasicConstraints,
  etBasicConstraints2,
  etAuthorityKeyId,
  etAuthorityKeyId2,
  etKeyUsage,
  etEnhancedKeyUsage,
  etEnrollCertTypeExtension,
  etSubjectKeyIdentifier,
  etCRLDistPoints,
  etAuthorityInfoAccess,
  etSubjectAltName2,
  etCertSrvCAVersion,
  etUnknown,
};

// The kind of extension `oid` (exact comparison); etUnknown for any other.
TCertificateExtensionType GetExtensionKind(std::string_view oid);

// Decoded structures of the extension kinds that the readings use. Serial numbers
// keep the encoded order (most significant byte first).
struct TAuthorityKeyIdInfo {
  TBytes KeyId;
  TBytes CertSerialNumber;
};
struct TBasicConstraintsInfo {
  std::uint8_t SubjectType = 0;  // the first byte of the subject-type bits
  bool CA() const { return (SubjectType & 0x80) != 0; }
  bool EndEntity() const { return (SubjectType & 0x40) != 0; }
};
struct TBasicConstraints2Info {
  bool fCA = false;
  bool fPathLenConstraint = false;
  std::uint32_t dwPathLenConstraint = 0;
};
struct TEnhancedKeyUsageInfo {
  std::vector<std::string> UsageIdentifiers;
};

struct TCertificateExtensionData {
  TCertExtensionEntry pExtension;
  TCertificateExtensionType ExtensionType = TCertificateExtensionType::etUnknown;
  // Nothing for the kinds that no reading decodes.
  std::variant<std::monostate, TAuthorityKeyIdInfo, TBasicConstraintsInfo, TBasicConstraints2Info,
               TEnhancedKeyUsageInfo>
      pStruct;
};

// One extension of a certificate, decoded at once.
class TCertificateExtension {
 public:
  // Raises EOSError (EBADMSG) when the value of a decoded kind does not decode.
  explicit TCertificateExtension(const TCertExtensionEntry& entry);

  const TCertificateExtensionData& ExtensionData() const { return FExtensionData; }
  TCertificateExtensionType ExtensionType() const { return FExtensionData.ExtensionType; }
  // The structure of the kind, or null for another kind (both identifier kinds
  // answer pAuthorityKeyId).
  const TAuthorityKeyIdInfo* pAuthorityKeyId() const;
  const TBasicConstraintsInfo* pBasicConstraints() const;
  const TBasicConstraints2Info* pBasicConstraints2() const;
  const TEnhancedKeyUsageInfo* pEnhancedKeyUsage() const;

 private:
  TCertificateExtensionData FExtensionData;
};

// One certificate and its readings. Texts are empty when the value is absent.
class TWCertContext {
 public:
  // Keeps `context`; a missing context raises EOSError (EINVAL).
  explicit TWCertContext(PCertContext context);
  // A context of `certData` decoded with `encodingType`; raises EOSError when the
  // bytes do not form a certificate.
  TWCertContext(std::span<const std::uint8_t> certData, std::uint32_t encodingType);

  // Certificate bytes from DER, PEM text (the marker at the very start) or base64
  // text of DER (starting with "M"); anything else is returned unchanged.
  static TBytes DecodeBlob(std::span<const std::uint8_t> blobData);

  const PCertContext& Context() const { return FContext; }

  // CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ATTR_TYPE (typePara: the OID) or
  // CERT_NAME_RDN_TYPE; of the issuer with CERT_NAME_ISSUER_FLAG.
  std::string GetNameString(std::uint32_t dwType, std::uint32_t dwFlags, std::string_view typePara = {}) const;
  std::string GetAttrString(std::string_view oid, std::uint32_t dwFlags) const;
  // The extension with `oid`, if any.
  bool FindExtension(std::string_view oid, TCertExtensionEntry& extension) const;
  // All extension entries in certificate order.
  std::vector<TCertExtensionEntry> Extensions() const;

  std::string GetSerialNumber() const;
  std::string GetIssuerName() const;
  bool GetIssuerCertSerialNumber(std::string& number) const;
  bool GetPublisherCertSerialNumber(std::string& number) const;
  std::string GetIssuerFullName() const;
  std::string GetSubjectFullName() const;
  std::string GetIssuerSignTool() const;
  std::string GetSubjectName() const;
  std::string GetSubjectOrg() const;
  std::string GetSubjectTitle() const;
  std::string GetFullAddress() const;
  std::string GetSubjectINN() const;
  std::string GetSubjectOGRN() const;
  std::string GetAssigneeName() const;
  std::string GetDistributionPoint() const;
  std::string GetSignatureAlgorithm() const;
  TDateTime GetValidFrom() const;
  TDateTime GetValidTo() const;
  bool GetCanActAsCA() const;
  bool GetCanActAsEndEntry() const;
  TBytes GetBytes() const;

 private:
  // The authority key identifier (the newer kind first), if any.
  bool FindAuthorityKeyId(TAuthorityKeyIdInfo& info) const;

  PCertContext FContext;
};

// The store's folder: ${XDG_DATA_HOME}/olm/certstore/<name>.
std::filesystem::path SystemStoreFolder(std::string_view name);

// The certificates of one store, loaded when it is opened.
struct TCertStoreData {
  std::vector<PCertContext> Certificates;
};
using PCertStore = std::shared_ptr<const TCertStoreData>;

// The current user's store `name`: the DER or PEM files of its folder in file-name
// order. A missing folder is an empty store; a file that holds no certificate is
// not part of the store. Raises EOSError when the folder cannot be read.
PCertStore CertOpenSystemStore(std::string_view name);

class TWCertHStore {
 public:
  // Keeps `handle`; a missing handle raises EOSError (EINVAL).
  explicit TWCertHStore(PCertStore handle);
  static TWCertHStore CreateSystem(std::string_view name);

  // Steps to the certificate after `context` (none: the first). False at the end,
  // with `context` reset; otherwise `context` is the next certificate.
  bool EnumCertificatesInStore(PCertContext& context) const;

 private:
  PCertStore FHandle;
};

}  // namespace olm
