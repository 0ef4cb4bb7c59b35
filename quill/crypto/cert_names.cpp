/*
 * Turns OpenSSL's parsed X.509 names into text, leaving the names themselves with the caller.
 * Attribute types are matched by dotted number, so ObjectIdText lies beneath both the full listing
 * and the search for one attribute. Values are converted by RDNValueToStr, and quotes are added
 * only in the full X.500 text, so single attributes and display names come back bare.
 */
#include "quill/crypto/cert_names.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <array>
#include <utility>

#include "quill/crypto/crypto_utils.h"

namespace olm {

namespace {

struct TShortName {
  const char* Oid;
  const char* Name;
};

// The size must equal the number of rows: a row too few would leave null pointers, which the
// comparison in AttributeShortName cannot take.
constexpr std::array<TShortName, 14> kShortNames{{
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.5", "SERIALNUMBER"},
}};

}  // namespace

std::string ObjectIdText(const ASN1_OBJECT* object) {
  char buffer[128];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0) return {};
  // OBJ_obj2txt returns the full length without the final null even when it had to cut the text.
  // So 127 characters fit the buffer, while 128 or more need the second call with an exact size.
  if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, object, 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

namespace {

bool NeedsQuotes(std::string_view value) {
  // The empty test comes first because front() and back() need at least one character.
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return true;
  return value.find_first_of(",+=\"<>#;\r\n") != std::string_view::npos;
}

// For example, Org "X" becomes "Org ""X""" with the outer quotes included.
std::string QuotedValue(const std::string& value) {
  if (!NeedsQuotes(value)) return value;
  std::string text = "\"";
  for (const char c : value) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

}  // namespace

std::string AttributeShortName(const ASN1_OBJECT* type) {
  const std::string oid = ObjectIdText(type);
  for (const TShortName& entry : kShortNames)
    if (oid == entry.Oid) return entry.Name;
  return "OID." + oid;
}

std::string RDNValueToStr(const ASN1_STRING* value) {
  if (value == nullptr) return {};
  unsigned char* utf8 = nullptr;
  // A negative result means the value is not a convertible string type; otherwise OpenSSL has
  // allocated the buffer, which must be freed here.
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length >= 0) {
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
  }
  const auto* data = ASN1_STRING_get0_data(value);
  return "#" + BytesToHex(std::span(data, static_cast<std::size_t>(ASN1_STRING_length(value))));
}

std::string NameToX500Str(const X509_NAME* name) {
  std::string text;
  int previousSet = -1;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Entries of one RDN share a set number, so sets 0, 1, 1 give "C=RU, O=Acme + OU=Dev".
    if (i > 0) text += set == previousSet ? " + " : ", ";
    previousSet = set;
    text += AttributeShortName(X509_NAME_ENTRY_get_object(entry));
    text += '=';
    text += QuotedValue(RDNValueToStr(X509_NAME_ENTRY_get_data(entry)));
  }
  return text;
}

std::string NameAttrString(const X509_NAME* name, std::string_view oid) {
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // The first match ends the search even if its value is empty; later duplicates are not looked
    // at.
    if (ObjectIdText(X509_NAME_ENTRY_get_object(entry)) == oid)
      return RDNValueToStr(X509_NAME_ENTRY_get_data(entry));
  }
  return {};
}

std::string SimpleDisplayName(const X509_NAME* name, const GENERAL_NAMES* altNames) {
  // An attribute that is present but empty counts as missing here, so the next type is tried.
  for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
    std::string value = NameAttrString(name, oid);
    if (!value.empty()) return value;
  }
  for (int i = 0; altNames != nullptr && i < sk_GENERAL_NAME_num(altNames); ++i) {
    const GENERAL_NAME* altName = sk_GENERAL_NAME_value(altNames, i);
    // The type must be checked first, since d is a union and rfc822Name is valid only for e-mail
    // entries.
    if (altName->type == GEN_EMAIL) return RDNValueToStr(altName->d.rfc822Name);
  }
  if (X509_NAME_entry_count(name) > 0) return RDNValueToStr(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
  return {};
}

}  // namespace olm
