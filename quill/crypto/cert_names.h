#pragma once
// Texts of certificate names, written as the system's name-string calls write
// them: the X.500 text (encoded order, short attribute names, quoting), the simple
// display name and the value of one attribute.

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <string_view>

namespace olm {

// The dotted text of an object identifier.
std::string ObjectIdText(const ASN1_OBJECT* object);

// The short name of an attribute type ("CN", "S", "STREET", ...), or "OID." and the
// dotted number for a type without one.
std::string AttributeShortName(const ASN1_OBJECT* type);

// The text of one attribute value (empty when it has none). Strings convert to
// UTF-8; other values become "#" and the hexadecimal of their encoding.
std::string RDNValueToStr(const ASN1_STRING* value);

// `name` as X.500 text: "attr=value" pairs in encoded order separated by ", ",
// attributes of one multi-valued RDN joined by " + ". A value that is empty, starts
// or ends with a blank, or holds one of , + = " < > # ; CR LF stands in double
// quotes with every inner double quote doubled.
std::string NameToX500Str(const X509_NAME* name);

// The first value of attribute `oid` (dotted text) in `name`; empty when absent.
std::string NameAttrString(const X509_NAME* name, std::string_view oid);

// The simple display name: the first of CN, OU, O and E found in `name`, else the
// first e-mail address of `altNames` (may be null), else the name's first value.
std::string SimpleDisplayName(const X509_NAME* name, const GENERAL_NAMES* altNames);

}  // namespace olm
