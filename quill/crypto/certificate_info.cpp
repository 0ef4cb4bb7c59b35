/*
 * Answers questions about one certificate by passing them to the TWCertContext it owns, and
 * remembers the results of some of them. Cached readings and attributes set by callers share one
 * list, so a value stored through SetAttr under a reading's key is what that getter then returns.
 * The free functions build these objects from raw bytes or from the user's store.
 */
#include "quill/crypto/certificate_info.h"

#include <algorithm>

namespace olm {

// The context must not be null, because the getters use it without a check.
TCertificateInfo::TCertificateInfo(std::unique_ptr<TWCertContext> context) : FContext(std::move(context)) {}

// The returned reference points into the vector, and a later insertion may move the elements, so
// the getters convert it to a plain value at once. Keys are compared exactly, by linear search.
template <class TRead>
const TVariant& TCertificateInfo::Cached(const std::string& key, TRead read) {
  if (!FAttrs) FAttrs = std::make_unique<std::vector<std::pair<std::string, TVariant>>>();
  for (const auto& [name, value] : *FAttrs)
    if (name == key) return value;
  TVariant value = read();  // a failing reading stores nothing
  return FAttrs->emplace_back(key, std::move(value)).second;
}

std::string TCertificateInfo::get_IssuerCertSerialNumber() {
  return Cached("ISSUER_CERT_SERIAL_NUMBER", [this] {
           std::string number;
           const bool found = FContext->GetIssuerCertSerialNumber(number);
           // The placeholder is cached like a real number, so a certificate without one is
           // searched only once, and TryGetAttr then reports the placeholder too.
           return TVariant(found && !number.empty() ? number : std::string(kNotSpecified));
         }).ToString();
}

std::string TCertificateInfo::get_PublisherCertSerialNumber() {
  return Cached("PUBLISHER_CERT_SERIAL_NUMBER", [this] {
           std::string number;
           const bool found = FContext->GetPublisherCertSerialNumber(number);
           return TVariant(found && !number.empty() ? number : std::string(kNotSpecified));
         }).ToString();
}

std::string TCertificateInfo::get_IssuerFullName() {
  return Cached("ISSUER_FULL_NAME", [this] { return TVariant(FContext->GetIssuerFullName()); }).ToString();
}

std::string TCertificateInfo::get_IssuerSignTool() {
  return Cached("ISSUER_SIGNTOOL", [this] { return TVariant(FContext->GetIssuerSignTool()); }).ToString();
}

std::string TCertificateInfo::get_DistributionPoint() {
  return Cached("DISTRIBUTION_POINT", [this] { return TVariant(FContext->GetDistributionPoint()); }).ToString();
}

bool TCertificateInfo::get_CanActAsCA() {
  return Cached("CAN_ACT_AS_CA", [this] { return TVariant(FContext->GetCanActAsCA()); }).ToBool();
}

bool TCertificateInfo::get_CanActAsEndEntry() {
  return Cached("CAN_ACT_AS_ENDENTRY", [this] { return TVariant(FContext->GetCanActAsEndEntry()); }).ToBool();
}

// Never computes a reading: "ISSUER_FULL_NAME" is not found until its getter has run or a caller
// has set it. On false, `value` is left as it was.
bool TCertificateInfo::TryGetAttr(const std::string& key, TVariant& value) {
  if (!FAttrs) return false;
  for (const auto& [name, stored] : *FAttrs) {
    if (name == key) {
      value = stored;
      return true;
    }
  }
  return false;
}

void TCertificateInfo::SetAttr(const std::string& key, const TVariant& value) {
  if (!FAttrs) FAttrs = std::make_unique<std::vector<std::pair<std::string, TVariant>>>();
  // Replacing in place keeps keys unique, which matters because both lookups stop at the first
  // match.
  const auto found = std::find_if(FAttrs->begin(), FAttrs->end(), [&key](const auto& entry) { return entry.first == key; });
  if (found != FAttrs->end())
    found->second = value;
  else
    FAttrs->emplace_back(key, value);
}

std::string TCertificateInfo::GetBase64() { return EncodeBase64Text(FContext->GetBytes(), true); }

PCertificateInfo CreateCertificateInfo(std::span<const std::uint8_t> bytes) {
  // The decoded bytes need a named variable, since the context's constructor receives only a view
  // of them.
  const TBytes decoded = TWCertContext::DecodeBlob(bytes);
  return std::make_shared<TCertificateInfo>(
      std::make_unique<TWCertContext>(decoded, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING));
}

std::vector<PCertificateInfo> ListSystemCertificates() {
  const TWCertHStore store = TWCertHStore::CreateSystem("MY");
  std::vector<PCertificateInfo> list;
  PCertContext context;
  // The null context asks for the first certificate, and each step continues from the last one. It
  // is therefore copied into the new object, not moved, and that shared reference keeps the
  // certificate alive after the store is gone.
  while (store.EnumCertificatesInStore(context))
    list.push_back(std::make_shared<TCertificateInfo>(std::make_unique<TWCertContext>(context)));
  return list;
}

}  // namespace olm
