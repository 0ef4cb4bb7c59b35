/*
 * Reads X.509 certificates through OpenSSL and answers questions about their names, serial
 * numbers, extensions, validity and use. PEM, Base64 or raw bytes are turned into DER, and DER
 * into an immutable shared context; the contexts made last are kept for reuse. TWCertContext wraps
 * one context and works out each answer from it when asked, copying the extensions out and
 * decoding the wanted one by its object identifier. A store is a folder of certificate files
 * loaded in name order. Data that does not decode raises EBADMSG, which the store loading relies
 * on to skip files that are not certificates.
 */
#include "quill/crypto/cert_context.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <system_error>

#include "platform/exception.h"
#include "platform/folders.h"
#include "quill/crypto/cert_names.h"
#include "quill/crypto/der_reader.h"

namespace olm {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// Gives decoding failures one code, EBADMSG, which CertOpenSystemStore tells apart from read
// errors. The OpenSSL error queue is emptied first, so that a later call on this thread does not
// find stale entries.
[[noreturn]] void RaiseDecodeError(std::string_view what) {
  ERR_clear_error();
  throw EOSError::FromCode(EBADMSG, "\r" + std::string(what));
}

// The span borrows the bytes: it is valid only as long as the ASN1_STRING it came from.
std::span<const std::uint8_t> BytesOf(const ASN1_STRING* value) {
  return {ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// The content octets of an INTEGER as encoded (two's complement, sign octet kept).
TBytes EncodedIntegerOctets(const ASN1_INTEGER* value) {
  // OpenSSL keeps only the magnitude in an ASN1_INTEGER, so the value is encoded again to get the
  // sign octet back: 128 encodes as 02 02 00 80 and gives 00 80. With a null der, OpenSSL
  // allocates the buffer, which is freed once the octets are copied.
  unsigned char* der = nullptr;
  const int length = i2d_ASN1_INTEGER(value, &der);
  if (length <= 0) RaiseDecodeError("serial number");
  const TDerItem item = ReadSingleDerItem(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  TBytes octets(item.Content.begin(), item.Content.end());
  OPENSSL_free(der);
  return octets;
}

TAuthorityKeyIdInfo DecodeAuthorityKeyId(std::span<const std::uint8_t> value) {
  // Both identifier kinds: SEQUENCE { [0] key id, [1] issuer, [2] serial number }.
  const TDerItem sequence = ReadSingleDerItem(value);
  if (sequence.Tag != 0x30) RaiseDecodeError("authority key identifier");
  TAuthorityKeyIdInfo info;
  std::size_t pos = 0;
  TDerItem item;
  // Tags 0x80 and 0x82 are the context-specific [0] and [2]. The issuer and unknown elements are
  // passed over, and an identifier that is absent leaves its field empty.
  while (ReadDerItem(sequence.Content, pos, item)) {
    if (item.Tag == 0x80) info.KeyId.assign(item.Content.begin(), item.Content.end());
    if (item.Tag == 0x82) info.CertSerialNumber.assign(item.Content.begin(), item.Content.end());
  }
  return info;
}

TBasicConstraintsInfo DecodeBasicConstraints(std::span<const std::uint8_t> value) {
  // SEQUENCE { subjectType BIT STRING, ... }
  const TDerItem sequence = ReadSingleDerItem(value);
  std::size_t pos = 0;
  TDerItem bits;
  if (sequence.Tag != 0x30 || !ReadDerItem(sequence.Content, pos, bits) || bits.Tag != 0x03 || bits.Content.empty())
    RaiseDecodeError("basic constraints");
  TBasicConstraintsInfo info;
  // The first content octet of a BIT STRING counts the unused bits, so the flags start at index 1:
  // content 07 80 gives 0x80. A string without flag octets leaves SubjectType at its initial
  // value.
  if (bits.Content.size() > 1) info.SubjectType = bits.Content[1];
  return info;
}

TBasicConstraints2Info DecodeBasicConstraints2(std::span<const std::uint8_t> value) {
  const unsigned char* p = value.data();
  BASIC_CONSTRAINTS* decoded = d2i_BASIC_CONSTRAINTS(nullptr, &p, static_cast<long>(value.size()));
  if (decoded == nullptr) RaiseDecodeError("basic constraints");
  TBasicConstraints2Info info;
  info.fCA = decoded->ca != 0;
  // The path length is optional, and 0 is a real limit that allows no further CA below. The
  // separate flag is what tells 0 from no limit.
  if (decoded->pathlen != nullptr) {
    info.fPathLenConstraint = true;
    info.dwPathLenConstraint = static_cast<std::uint32_t>(ASN1_INTEGER_get(decoded->pathlen));
  }
  BASIC_CONSTRAINTS_free(decoded);
  return info;
}

TEnhancedKeyUsageInfo DecodeEnhancedKeyUsage(std::span<const std::uint8_t> value) {
  const unsigned char* p = value.data();
  EXTENDED_KEY_USAGE* decoded = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(value.size()));
  if (decoded == nullptr) RaiseDecodeError("enhanced key usage");
  TEnhancedKeyUsageInfo info;
  // The identifiers are copied out as text, because freeing the decoded list frees its objects
  // too.
  for (int i = 0; i < sk_ASN1_OBJECT_num(decoded); ++i)
    info.UsageIdentifiers.push_back(ObjectIdText(sk_ASN1_OBJECT_value(decoded, i)));
  EXTENDED_KEY_USAGE_free(decoded);
  return info;
}

// A string value of any of the directory string types, as text.
std::string AnyStringToStr(const TDerItem& item) {
  // The tag comes from the certificate, so it is checked before it is used as an OpenSSL string
  // type; the universal tag numbers and the V_ASN1 constants are the same. Other tags, such as a
  // nested SEQUENCE, are refused.
  switch (item.Tag) {
    case V_ASN1_UTF8STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_IA5STRING: case V_ASN1_BMPSTRING:
    case V_ASN1_T61STRING: case V_ASN1_UNIVERSALSTRING: case V_ASN1_NUMERICSTRING: case V_ASN1_VISIBLESTRING:
      break;
    default:
      RaiseDecodeError("string value");
  }
  ASN1_STRING* value = ASN1_STRING_type_new(item.Tag);
  if (value == nullptr || !ASN1_STRING_set(value, item.Content.data(), static_cast<int>(item.Content.size()))) {
    // Freeing null is allowed, so this covers both a failed allocation and a failed copy.
    ASN1_STRING_free(value);
    throw std::bad_alloc();
  }
  std::string text = RDNValueToStr(value);
  ASN1_STRING_free(value);
  return text;
}

TDateTime AsnTimeToDateTime(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || !ASN1_TIME_to_tm(time, &parts)) RaiseDecodeError("validity");
  // std::tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and leaves
  // as 2024 and 3. The time is in UTC and is not converted to local time.
  return EncodeDateTime({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                         parts.tm_sec, 0});
}

TBytes ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // Streams need not set errno, hence the fallback to EIO. Binary mode matters because DER must
  // not pass through line-end translation.
  if (!stream) throw EOSError::FromCode(errno ? errno : EIO, "\r" + file.string());
  return TBytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts

TCertContextData::TCertContextData(std::span<const std::uint8_t> encoded) : FEncoded(encoded.begin(), encoded.end()) {
  // d2i_X509 moves this pointer past what it has read, so a copy of the start is passed. Decoding
  // uses the context's own bytes, not the caller's.
  const unsigned char* p = FEncoded.data();
  FCert = d2i_X509(nullptr, &p, static_cast<long>(FEncoded.size()));
  // The certificate must fill the whole input: bytes left after it are an error too. The
  // certificate is freed here because the destructor does not run when a constructor throws.
  if (FCert == nullptr || p != FEncoded.data() + FEncoded.size()) {
    X509_free(FCert);
    RaiseDecodeError("certificate");
  }
  ERR_clear_error();  // unknown public key kinds leave harmless entries behind
}

TCertContextData::~TCertContextData() { X509_free(FCert); }

PCertContext CertCreateCertificateContext(std::uint32_t encodingType, std::span<const std::uint8_t> encoded) {
  // Only this bit is required; other bits in the encoding type are ignored.
  if ((encodingType & X509_ASN_ENCODING) == 0) throw EOSError::FromCode(EINVAL, "\rencoding type");
  // The contexts made last are handed out again for the same bytes: every signing
  // request carries its certificate, and decoding one (its GOST public key above
  // all) costs as much as several signatures. Contexts are immutable.
  static std::mutex lock;
  // Newest first, in order of making: a hit does not move its entry to the front.
  static std::deque<PCertContext> recent;
  constexpr std::size_t kRecentAtMost = 8;
  const auto same = [&](const PCertContext& context) { return std::ranges::equal(context->Encoded(), encoded); };
  {
    const std::lock_guard guard(lock);
    if (const auto found = std::ranges::find_if(recent, same); found != recent.end()) return *found;
  }
  // Decoding happens outside the lock, so a slow certificate does not hold up other threads. Two
  // threads may therefore decode the same bytes at once and both add a context. If decoding
  // throws, nothing is kept.
  PCertContext made = std::make_shared<const TCertContextData>(encoded);
  const std::lock_guard guard(lock);
  recent.push_front(made);
  // The ninth context pushes out the oldest. Callers that still hold it are not affected, as
  // ownership is shared.
  if (recent.size() > kRecentAtMost) recent.pop_back();
  return made;
}

// ---------------------------------------------------------------------------
// Extensions

TCertificateExtensionType GetExtensionKind(std::string_view oid) {
  using enum TCertificateExtensionType;
  // Basic constraints and the authority key identifier each have an older and a newer object
  // identifier. The two authority forms share one decoder, while the two constraint forms are
  // encoded differently and need one each.
  static constexpr std::pair<std::string_view, TCertificateExtensionType> kKinds[] = {
      {"2.5.29.10", etBasicConstraints},      {"2.5.29.19", etBasicConstraints2},
      {"2.5.29.1", etAuthorityKeyId},         {"2.5.29.35", etAuthorityKeyId2},
      {"2.5.29.15", etKeyUsage},              {"2.5.29.37", etEnhancedKeyUsage},
      {"1.3.6.1.4.1.311.20.2", etEnrollCertTypeExtension},
      {"2.5.29.14", etSubjectKeyIdentifier},  {"2.5.29.31", etCRLDistPoints},
      {"1.3.6.1.5.5.7.1.1", etAuthorityInfoAccess},
      {"2.5.29.17", etSubjectAltName2},       {"1.3.6.1.4.1.311.21.1", etCertSrvCAVersion},
  };
  for (const auto& [kindOid, kind] : kKinds)
    if (kindOid == oid) return kind;
  return etUnknown;
}

// Decodes at construction, so a malformed extension of a decoded kind throws here and not in the
// accessors. An unknown object identifier is no error: the entry is kept with kind etUnknown and
// no decoded structure.
TCertificateExtension::TCertificateExtension(const TCertExtensionEntry& entry) {
  using enum TCertificateExtensionType;
  FExtensionData.pExtension = entry;
  FExtensionData.ExtensionType = GetExtensionKind(entry.ObjId);
  switch (FExtensionData.ExtensionType) {
    case etAuthorityKeyId:
    case etAuthorityKeyId2:
      FExtensionData.pStruct = DecodeAuthorityKeyId(entry.Value);
      break;
    case etBasicConstraints:
      FExtensionData.pStruct = DecodeBasicConstraints(entry.Value);
      break;
    case etBasicConstraints2:
      FExtensionData.pStruct = DecodeBasicConstraints2(entry.Value);
      break;
    case etEnhancedKeyUsage:
      FExtensionData.pStruct = DecodeEnhancedKeyUsage(entry.Value);
      break;
    default:
      break;  // no reading needs the structure of the other kinds
  }
}

// Like the three accessors below, returns null when the extension is of another kind. The pointer
// leads into this object and must not outlive it.
const TAuthorityKeyIdInfo* TCertificateExtension::pAuthorityKeyId() const {
  return std::get_if<TAuthorityKeyIdInfo>(&FExtensionData.pStruct);
}
const TBasicConstraintsInfo* TCertificateExtension::pBasicConstraints() const {
  return std::get_if<TBasicConstraintsInfo>(&FExtensionData.pStruct);
}
const TBasicConstraints2Info* TCertificateExtension::pBasicConstraints2() const {
  return std::get_if<TBasicConstraints2Info>(&FExtensionData.pStruct);
}
const TEnhancedKeyUsageInfo* TCertificateExtension::pEnhancedKeyUsage() const {
  return std::get_if<TEnhancedKeyUsageInfo>(&FExtensionData.pStruct);
}

// ---------------------------------------------------------------------------
// TWCertContext

TWCertContext::TWCertContext(PCertContext context) : FContext(std::move(context)) {
  // The other methods use FContext without a null check and rely on this one.
  if (!FContext) throw EOSError::FromCode(EINVAL, "\rcertificate context");
}

TWCertContext::TWCertContext(std::span<const std::uint8_t> certData, std::uint32_t encodingType)
    : FContext(CertCreateCertificateContext(encodingType, certData)) {}

// Tells the form by its start. DER begins with the SEQUENCE octet 0x30, whose upper six bits,
// 001100, are 12, the Base64 letter M; raw DER itself starts with the character 0, so the two
// cannot be confused. Everything else is returned unchanged, and its decoding is left to fail
// later.
TBytes TWCertContext::DecodeBlob(std::span<const std::uint8_t> blobData) {
  const std::string_view text(reinterpret_cast<const char*>(blobData.data()), blobData.size());
  if (text.starts_with(kPemBegin)) {
    std::string_view body = text.substr(kPemBegin.size());
    // Without an end marker, find gives npos and the rest of the text is taken. With several
    // certificates in one text, only the first is used.
    body = body.substr(0, body.find(kPemEnd));
    return DecodeBase64Lenient(body);
  }
  if (!text.empty() && text.front() == 'M') return DecodeBase64Lenient(text);
  return TBytes(blobData.begin(), blobData.end());
}

// The issuer flag chooses whose name is read, and for the display name also whose alternative
// names. typePara matters only for CERT_NAME_ATTR_TYPE, where it is the attribute's object
// identifier.
std::string TWCertContext::GetNameString(std::uint32_t dwType, std::uint32_t dwFlags, std::string_view typePara) const {
  const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
  const X509* cert = FContext->Cert();
  const X509_NAME* name = issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
  switch (dwType) {
    case CERT_NAME_ATTR_TYPE:
      return NameAttrString(name, typePara);
    case CERT_NAME_RDN_TYPE:
      return NameToX500Str(name);
    case CERT_NAME_SIMPLE_DISPLAY_TYPE: {
      // Null when the certificate has no such extension or it does not decode; the display name is
      // then asked for with null. The errors a failed decoding leaves are cleared below.
      auto* altNames = static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(cert, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
      std::string text = SimpleDisplayName(name, altNames);
      GENERAL_NAMES_free(altNames);
      ERR_clear_error();
      return text;
    }
    default:
      throw EOSError::FromCode(EINVAL, "\rname type");
  }
}

std::string TWCertContext::GetAttrString(std::string_view oid, std::uint32_t dwFlags) const {
  return GetNameString(CERT_NAME_ATTR_TYPE, dwFlags, oid);
}

// Returns copies in the certificate's own order, so the entries stay valid after the context is
// gone. The list is built anew on each call.
std::vector<TCertExtensionEntry> TWCertContext::Extensions() const {
  std::vector<TCertExtensionEntry> entries;
  const X509* cert = FContext->Cert();
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* extension = X509_get_ext(cert, i);  // the accessors take no const entry
    const auto value = BytesOf(X509_EXTENSION_get_data(extension));
    entries.push_back({ObjectIdText(X509_EXTENSION_get_object(extension)), X509_EXTENSION_get_critical(extension) != 0,
                       TBytes(value.begin(), value.end())});
  }
  return entries;
}

// The first match counts. When there is none, the caller's entry is left as it was.
bool TWCertContext::FindExtension(std::string_view oid, TCertExtensionEntry& extension) const {
  for (auto& entry : Extensions()) {
    if (entry.ObjId == oid) {
      extension = std::move(entry);
      return true;
    }
  }
  return false;
}

std::string TWCertContext::GetSerialNumber() const {
  return BytesToHex(EncodedIntegerOctets(X509_get0_serialNumber(FContext->Cert())));
}

std::string TWCertContext::GetIssuerName() const {
  return GetNameString(CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG);
}

bool TWCertContext::FindAuthorityKeyId(TAuthorityKeyIdInfo& info) const {
  TCertExtensionEntry entry;
  // The newer identifier is preferred, and the older one is looked up only if the newer is absent.
  if (!FindExtension("2.5.29.35", entry) && !FindExtension("2.5.29.1", entry)) return false;
  // The pointer cannot be null: both identifiers lead to the decoder that stores this structure,
  // or the constructor throws. The structure is copied before the temporary extension is destroyed
  // at the end of the statement.
  info = *TCertificateExtension(entry).pAuthorityKeyId();
  return true;
}

bool TWCertContext::GetIssuerCertSerialNumber(std::string& number) const {
  TAuthorityKeyIdInfo info;
  const bool found = FindAuthorityKeyId(info);
  // Written even when nothing was found. A true result means only that the extension exists: it
  // may hold no serial number, and then there are no octets to show.
  number = BytesToHex(info.CertSerialNumber);
  return found;
}

bool TWCertContext::GetPublisherCertSerialNumber(std::string& number) const {
  TAuthorityKeyIdInfo info;
  const bool found = FindAuthorityKeyId(info);
  // What is returned here is the key identifier from the extension, not its serial number field.
  number = BytesToHex(info.KeyId);
  return found;
}

std::string TWCertContext::GetIssuerFullName() const {
  return GetNameString(CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG);
}

std::string TWCertContext::GetSubjectFullName() const { return GetNameString(CERT_NAME_RDN_TYPE, 0); }

// Takes the first element of the extension's SEQUENCE as text. A missing extension or an empty
// SEQUENCE gives an empty result, while a first element that is not a string throws.
std::string TWCertContext::GetIssuerSignTool() const {
  TCertExtensionEntry entry;
  if (!FindExtension("1.2.643.100.112", entry)) return {};
  const TDerItem sequence = ReadSingleDerItem(entry.Value);
  if (sequence.Tag != 0x30) RaiseDecodeError("issuer sign tool");
  std::size_t pos = 0;
  TDerItem first;
  if (!ReadDerItem(sequence.Content, pos, first)) return {};
  return AnyStringToStr(first);
}

std::string TWCertContext::GetSubjectName() const { return GetNameString(CERT_NAME_SIMPLE_DISPLAY_TYPE, 0); }

std::string TWCertContext::GetSubjectOrg() const {
  static const std::regex kOrg("O=([^,]+),?");
  std::smatch match;
  // The match keeps iterators into this string, so it has to be a named variable that lives until
  // the group is copied out.
  const std::string subject = GetSubjectFullName();
  return std::regex_search(subject, match, kOrg) ? match[1].str() : std::string();
}

std::string TWCertContext::GetSubjectTitle() const {
  // The word boundary keeps the T= inside ST= from matching: "ST=x, T=y" gives y.
  static const std::regex kTitle("\\bT=([^,]+),?");
  std::smatch match;
  const std::string subject = GetSubjectFullName();
  return std::regex_search(subject, match, kTitle) ? match[1].str() : std::string();
}

// Country, state or province, locality and street, in that order. The separators are added
// whatever the attributes hold.
std::string TWCertContext::GetFullAddress() const {
  return GetAttrString("2.5.4.6", 0) + ", " + GetAttrString("2.5.4.8", 0) + ", " + GetAttrString("2.5.4.7", 0) + ", " +
         GetAttrString("2.5.4.9", 0);
}

std::string TWCertContext::GetSubjectINN() const { return GetAttrString("1.2.643.3.131.1.1", 0); }

std::string TWCertContext::GetSubjectOGRN() const { return GetAttrString("1.2.643.100.1", 0); }

std::string TWCertContext::GetAssigneeName() const {
  std::string text = GetSubjectFullName();
  // Repeats until no comma is followed by a space, so that each entry starts directly with its
  // name. The next loop drops pairs of quotes; both end because every round shortens the text.
  for (std::size_t pos; (pos = text.find(", ")) != std::string::npos;) text.erase(pos + 1, 1);
  for (std::size_t pos; (pos = text.find("\"\"")) != std::string::npos;) text.erase(pos, 2);
  // name=value entries; the first entry of a name counts, names without regard to case
  auto valueOf = [&text](std::string_view wanted) {
    std::size_t start = 0;
    // For "SN=A,G=B" and the name G, the first entry ends at 4 and has its equals sign at 2, not
    // 1, so start moves to 5 and "G=B" gives B. After the last entry start is size + 1, which ends
    // the loop.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(',', start), text.size());
      const std::string_view entry = std::string_view(text).substr(start, end - start);
      const std::size_t equals = entry.find('=');
      // Comparing the position with the name's length demands the whole name: G does not match an
      // entry that begins with GN=.
      if (equals != std::string_view::npos && equals == wanted.size() &&
          std::equal(wanted.begin(), wanted.end(), entry.begin(),
                     [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                 std::toupper(static_cast<unsigned char>(b)); }))
        return std::string(entry.substr(equals + 1));
      start = end + 1;
    }
    return std::string();
  };
  // The space stays even if a part is missing: without G the result is "A ", and without both it
  // is a single space.
  return valueOf("SN") + " " + valueOf("G");
}

std::string TWCertContext::GetDistributionPoint() const {
  TCertExtensionEntry entry;
  if (!FindExtension("2.5.29.31", entry)) return {};
  const unsigned char* p = entry.Value.data();
  CRL_DIST_POINTS* points = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(entry.Value.size()));
  if (points == nullptr) RaiseDecodeError("CRL distribution points");
  std::string text;
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    // Type 0 is a full name; a point given relative to the CRL issuer has no address of its own
    // and is skipped.
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      // Each URI is followed by a semicolon, and the ones at the end are stripped after the loop:
      // "a;b;" becomes "a;b".
      if (name->type == GEN_URI) text += RDNValueToStr(name->d.uniformResourceIdentifier) + ";";
    }
  }
  CRL_DIST_POINTS_free(points);
  while (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

std::string TWCertContext::GetSignatureAlgorithm() const {
  const ASN1_OBJECT* algorithm = nullptr;
  // Reads the algorithm from the signed part of the certificate. The object still belongs to the
  // certificate, so it is not freed here.
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, X509_get0_tbs_sigalg(FContext->Cert()));
  return algorithm != nullptr ? ObjectIdText(algorithm) : std::string();
}

TDateTime TWCertContext::GetValidFrom() const { return AsnTimeToDateTime(X509_get0_notBefore(FContext->Cert())); }

TDateTime TWCertContext::GetValidTo() const { return AsnTimeToDateTime(X509_get0_notAfter(FContext->Cert())); }

// One extension that says CA is enough: a false from one form of basic constraints does not stop
// the search in the other. Without either extension the answer is false.
bool TWCertContext::GetCanActAsCA() const {
  bool result = false;
  for (const auto& entry : Extensions()) {
    const auto kind = GetExtensionKind(entry.ObjId);
    if (kind == TCertificateExtensionType::etBasicConstraints) {
      result = TCertificateExtension(entry).pBasicConstraints()->CA();
    } else if (kind == TCertificateExtensionType::etBasicConstraints2) {
      result = TCertificateExtension(entry).pBasicConstraints2()->fCA;
    } else {
      continue;
    }
    if (result) return true;
  }
  return result;
}

// Reads only the older form of basic constraints; the newer one falls under default and has no
// influence. An authority key identifier also counts as a sign of an end entity, by its presence
// alone, without being decoded.
bool TWCertContext::GetCanActAsEndEntry() const {
  bool result = false;
  for (const auto& entry : Extensions()) {
    switch (GetExtensionKind(entry.ObjId)) {
      case TCertificateExtensionType::etBasicConstraints:
        result = TCertificateExtension(entry).pBasicConstraints()->EndEntity();
        if (result) return true;
        break;
      case TCertificateExtensionType::etAuthorityKeyId:
      case TCertificateExtensionType::etAuthorityKeyId2:
        result = true;
        break;
      default:
        break;
    }
  }
  return result;
}

// Gives the DER exactly as it was received, not encoded again.
TBytes TWCertContext::GetBytes() const { return FContext->Encoded(); }

// ---------------------------------------------------------------------------
// Store

std::filesystem::path SystemStoreFolder(std::string_view name) {
  // Only builds the path; the folder is not created.
  return platform::RoamingAppDataFolder() / "olm" / "certstore" / std::string(name);
}

PCertStore CertOpenSystemStore(std::string_view name) {
  auto store = std::make_shared<TCertStoreData>();
  const std::filesystem::path folder = SystemStoreFolder(name);
  std::error_code error;
  // A store that was never filled has no folder and opens as an empty one. An error during this
  // test has the same effect, since exists then returns false.
  if (!std::filesystem::exists(folder, error)) return store;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw EOSError::FromCode(error.value(), "\r" + folder.string());
  for (const auto& entry : it)
    if (entry.is_regular_file()) files.push_back(entry.path());
  // The order of a directory listing is not specified; sorting by file name gives the enumeration
  // a fixed order.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  for (const auto& file : files) {
    try {
      store->Certificates.push_back(
          CertCreateCertificateContext(X509_ASN_ENCODING, TWCertContext::DecodeBlob(ReadWholeFile(file))));
    } catch (const EOSError& e) {
      // Only a file that is not a certificate stays outside the store; a file
      // that cannot be read fails the opening.
      if (e.ErrorCode() != EBADMSG) throw;
    }
  }
  return store;
}

TWCertHStore::TWCertHStore(PCertStore handle) : FHandle(std::move(handle)) {
  if (!FHandle) throw EOSError::FromCode(EINVAL, "\rcertificate store");
}

TWCertHStore TWCertHStore::CreateSystem(std::string_view name) { return TWCertHStore(CertOpenSystemStore(name)); }

// The context is both cursor and result: null asks for the first certificate, and otherwise the
// one after it in the list is returned. At the end, or if the context is not from this store, it
// is reset and the result is false.
bool TWCertHStore::EnumCertificatesInStore(PCertContext& context) const {
  const auto& list = FHandle->Certificates;
  auto next = list.begin();
  if (context) {
    next = std::find(list.begin(), list.end(), context);
    if (next != list.end()) ++next;
  }
  if (next == list.end()) {
    context.reset();
    return false;
  }
  context = *next;
  return true;
}

}  // namespace olm
