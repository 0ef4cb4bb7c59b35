// Certificate readings over the certificates that the provisioning script makes
// with the openssl command and the GOST engine: a GOST 2012 user certificate
// issued by a ViPNet-named signing tool with two distribution points and names
// that need quoting, a GOST 2001 one without authority key identifier and with the
// old basic constraints, and the CA.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/exception.h"
#include "quill/crypto/cert_context.h"
#include "quill/crypto/certificate_info.h"
#include "tests/quill/crypto/crypto_test_support.h"
#include "tests/support/temp_dir.h"

namespace olm {
namespace {

using test::ProvisionedFolder;
using test::ReadBytes;

// ReadBytes reports no error for a file it cannot open and simply returns no bytes, so a mistyped
// name reaches the decoder as empty input and is not reported as a missing file. DecodeBlob comes
// first because the fixtures are PEM text while the context is built from DER.
TWCertContext ContextOf(const std::string& file) {
  return TWCertContext(TWCertContext::DecodeBlob(ReadBytes(ProvisionedFolder() / file)),
                       X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
}

// One row of the table: Read reduces a getter to text, so that strings, Booleans and results with
// an output parameter can share a single comparison. Reading is only a label for the failure trace
// and selects nothing.
struct TReadingCase {
  const char* Cert;
  const char* Reading;
  std::function<std::string(const TWCertContext&)> Read;
  std::string Expected;
};

std::string BoolText(bool value) { return value ? "true" : "false"; }

// The lambdas adapt the getters to the common signature of TReadingCase::Read. They capture
// nothing from this function by reference, which matters because the rows outlive the call.
std::vector<TReadingCase> ReadingCases() {
  const auto serial = [](const TWCertContext& c) { return c.GetSerialNumber(); };
  const auto issuer = [](const TWCertContext& c) { return c.GetIssuerName(); };
  const auto issuerFull = [](const TWCertContext& c) { return c.GetIssuerFullName(); };
  const auto subjectFull = [](const TWCertContext& c) { return c.GetSubjectFullName(); };
  const auto subject = [](const TWCertContext& c) { return c.GetSubjectName(); };
  const auto org = [](const TWCertContext& c) { return c.GetSubjectOrg(); };
  const auto title = [](const TWCertContext& c) { return c.GetSubjectTitle(); };
  const auto address = [](const TWCertContext& c) { return c.GetFullAddress(); };
  const auto inn = [](const TWCertContext& c) { return c.GetSubjectINN(); };
  const auto ogrn = [](const TWCertContext& c) { return c.GetSubjectOGRN(); };
  const auto assignee = [](const TWCertContext& c) { return c.GetAssigneeName(); };
  const auto signTool = [](const TWCertContext& c) { return c.GetIssuerSignTool(); };
  const auto crl = [](const TWCertContext& c) { return c.GetDistributionPoint(); };
  const auto algorithm = [](const TWCertContext& c) { return c.GetSignatureAlgorithm(); };
  const auto canCA = [](const TWCertContext& c) { return BoolText(c.GetCanActAsCA()); };
  const auto canEnd = [](const TWCertContext& c) { return BoolText(c.GetCanActAsEndEntry()); };
  // Joins the result and the output parameter to tell three outcomes apart: "true:01" is an
  // identifier with a serial, "true:" an identifier without one, "false:" no identifier at all.
  // The last + takes number by reference and reads it only after the getter has filled it.
  const auto issuerSerial = [](const TWCertContext& c) {
    std::string number;
    return BoolText(c.GetIssuerCertSerialNumber(number)) + ":" + number;
  };
  // Copies oid and flags into the returned lambda, since it runs after attr has returned. Only the
  // pointer of oid is copied, so pass string literals. With CERT_NAME_ISSUER_FLAG the attribute
  // comes from the issuer's name, with 0 from the subject's.
  const auto attr = [](const char* oid, std::uint32_t flags) {
    return [=](const TWCertContext& c) { return c.GetAttrString(oid, flags); };
  };
  // In the X.500 text a value with a comma, plus, number sign, quote, angle bracket or leading
  // blank is put in quotes and inner quotes are doubled, so ООО "Ромашка" becomes "ООО
  // ""Ромашка""". The address and subject readings give the bare value. Absent parts keep their
  // separators: the address joins four parts with ", ", so a country alone gives "RU, , , ", and
  // the assignee joins surname and given name with a blank, so two absent parts give " ". INN and
  // OGRN are compared as text, which keeps the leading zeros of 007701234567.
  return {
      {"user2012.pem", "serial", serial, "0A0201"},
      {"user2012.pem", "issuer", issuer, "Olm Test CA"},
      {"user2012.pem", "issuer X.500", issuerFull, "C=RU, O=Тестовый УЦ, CN=Olm Test CA"},
      {"user2012.pem", "subject X.500", subjectFull,
       "C=RU, S=77 Москва, L=Москва, STREET=\"ул. Ленина, д. 1\", O=\"ООО \"\"Ромашка\"\"\", T=Главный бухгалтер, "
       "SN=Иванов, G=Иван Иванович, CN=Иванов Иван Иванович, OID.1.2.643.3.131.1.1=007701234567, "
       "OID.1.2.643.100.1=1027700132195, E=ivanov@example.test, OID.1.2.643.100.3=12345678901"},
      {"user2012.pem", "subject", subject, "Иванов Иван Иванович"},
      // The organisation is what the expression finds in the X.500 text, quotes included.
      {"user2012.pem", "organisation", org, "\"ООО \"\"Ромашка\"\"\""},
      {"user2012.pem", "title", title, "Главный бухгалтер"},
      {"user2012.pem", "address", address, "RU, 77 Москва, Москва, ул. Ленина, д. 1"},
      {"user2012.pem", "INN", inn, "007701234567"},
      {"user2012.pem", "OGRN", ogrn, "1027700132195"},
      {"user2012.pem", "assignee", assignee, "Иванов Иван Иванович"},
      {"user2012.pem", "sign tool", signTool, "ViPNet CSP 4.4"},
      {"user2012.pem", "CRL points", crl, "http://crl.example.test/first.crl;http://crl2.example.test/second.crl"},
      {"user2012.pem", "algorithm", algorithm, "1.2.643.7.1.1.3.2"},
      {"user2012.pem", "can act as CA", canCA, "false"},
      {"user2012.pem", "can act as end entity", canEnd, "true"},
      {"user2012.pem", "issuer serial", issuerSerial, "true:01"},
      {"user2012.pem", "issuer attribute", attr("2.5.4.10", CERT_NAME_ISSUER_FLAG), "Тестовый УЦ"},
      {"user2012.pem", "absent attribute", attr("2.5.4.11", 0), ""},

      // A serial whose first byte has the high bit keeps its sign octet.
      {"user2001.pem", "serial", serial, "0080FF"},
      {"user2001.pem", "subject X.500", subjectFull,
       "C=RU, O=\"Org + Partners\", OU=\"Отдел #1\", CN=\" Петров <Пётр>\", OID.1.2.643.3.131.1.1=7701234567"},
      {"user2001.pem", "subject", subject, " Петров <Пётр>"},
      {"user2001.pem", "organisation", org, "\"Org + Partners\""},
      {"user2001.pem", "title", title, ""},
      {"user2001.pem", "address", address, "RU, , , "},
      {"user2001.pem", "INN", inn, "7701234567"},
      {"user2001.pem", "OGRN", ogrn, ""},
      {"user2001.pem", "assignee", assignee, " "},
      {"user2001.pem", "sign tool", signTool, "КриптоПро CSP 4.0"},
      {"user2001.pem", "CRL points", crl, "http://crl.example.test/only.crl"},
      {"user2001.pem", "can act as CA", canCA, "false"},
      {"user2001.pem", "can act as end entity (old constraints)", canEnd, "true"},
      {"user2001.pem", "issuer serial", issuerSerial, "false:"},

      {"ca.pem", "serial", serial, "01"},
      {"ca.pem", "subject", subject, "Olm Test CA"},
      {"ca.pem", "sign tool", signTool, ""},
      {"ca.pem", "CRL points", crl, ""},
      {"ca.pem", "can act as CA", canCA, "true"},
      {"ca.pem", "can act as end entity", canEnd, "true"},
      {"ca.pem", "issuer serial", issuerSerial, "true:"},
  };
}

TEST(CertContextTest, ReadingsOfTheFixtureCertificates) {
  for (const auto& c : ReadingCases()) {
    // Since the rows share one assertion, the trace is what names the certificate and reading that
    // failed. The check is an EXPECT, so the remaining rows still run.
    SCOPED_TRACE(std::string(c.Cert) + ": " + c.Reading);
    EXPECT_EQ(c.Read(ContextOf(c.Cert)), c.Expected);
  }
}

TEST(CertContextTest, PublisherSerialIsTheIssuersKeyIdentifier) {
  TCertExtensionEntry ski;
  ASSERT_TRUE(ContextOf("ca.pem").FindExtension("2.5.29.14", ski));
  ASSERT_EQ(ski.Value.size(), 22u);  // OCTET STRING of 20 bytes
  // Skips the DER tag and length bytes, 04 14, leaving the 20 bytes of the identifier as 40
  // hexadecimal digits.
  const std::string keyId = BytesToHex(std::span(ski.Value).subspan(2));
  std::string number;
  EXPECT_TRUE(ContextOf("user2012.pem").GetPublisherCertSerialNumber(number));
  EXPECT_EQ(number, keyId);
  EXPECT_TRUE(ContextOf("ca.pem").GetPublisherCertSerialNumber(number));  // self-signed: its own key
  EXPECT_EQ(number, keyId);
  // number still holds the key identifier from the call above, so the empty text afterwards shows
  // that a failed lookup clears the output.
  EXPECT_FALSE(ContextOf("user2001.pem").GetPublisherCertSerialNumber(number));
  EXPECT_EQ(number, "");
}

TEST(CertContextTest, ValidityIsTheStoredUtcTime) {
  const TWCertContext user = ContextOf("user2012.pem");
  // Value counts days, with the time of day as the fraction, so the difference is directly the
  // length of the validity period.
  const double days = user.GetValidTo().Value - user.GetValidFrom().Value;
  EXPECT_DOUBLE_EQ(days, 365.0);
  std::string output;
  // Takes the start date from openssl as an independent reading. The path is in single quotes so
  // that blanks in it do not split the argument.
  ASSERT_EQ(test::RunShell("openssl x509 -noout -startdate -dateopt iso_8601 -in '" +
                               (ProvisionedFolder() / "user2012.pem").string() + "'",
                           &output),
            0);
  // notBefore=YYYY-MM-DD HH:MM:SSZ
  const TDateParts parts = DecodeDateTime(user.GetValidFrom());
  // The formatted time takes 20 characters and the terminating zero, so 32 bytes leave room.
  char expected[32];
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02dZ", parts.Year, parts.Month, parts.Day,
                parts.Hour, parts.Minute, parts.Second);
  // Searches instead of comparing whole texts, because the output also holds the "notBefore="
  // prefix and a line end.
  EXPECT_NE(output.find(expected), std::string::npos) << output << " vs " << expected;
}

TEST(CertContextTest, ExtensionKindsAndStructures) {
  EXPECT_EQ(GetExtensionKind("2.5.29.19"), TCertificateExtensionType::etBasicConstraints2);
  EXPECT_EQ(GetExtensionKind("2.5.29.10"), TCertificateExtensionType::etBasicConstraints);
  EXPECT_EQ(GetExtensionKind("2.5.29.1"), TCertificateExtensionType::etAuthorityKeyId);
  EXPECT_EQ(GetExtensionKind("2.5.29.35"), TCertificateExtensionType::etAuthorityKeyId2);
  EXPECT_EQ(GetExtensionKind("2.5.29.3"), TCertificateExtensionType::etUnknown);
  EXPECT_EQ(GetExtensionKind("2.5.29.19 "), TCertificateExtensionType::etUnknown);

  TCertExtensionEntry entry;
  ASSERT_TRUE(ContextOf("user2012.pem").FindExtension("2.5.29.37", entry));
  const TCertificateExtension usage(entry);
  ASSERT_NE(usage.pEnhancedKeyUsage(), nullptr);
  EXPECT_EQ(usage.pEnhancedKeyUsage()->UsageIdentifiers,
            (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"}));
  // An accessor for a kind other than the decoded one answers null, so callers must test the
  // pointer before use.
  EXPECT_EQ(usage.pBasicConstraints2(), nullptr);

  ASSERT_TRUE(ContextOf("user2001.pem").FindExtension("2.5.29.10", entry));
  const TCertificateExtension old(entry);
  ASSERT_NE(old.pBasicConstraints(), nullptr);
  EXPECT_TRUE(old.pBasicConstraints()->EndEntity());
  EXPECT_FALSE(old.pBasicConstraints()->CA());

  entry.Value = {0x30, 0x03, 0x01};  // truncated
  try {
    TCertificateExtension broken(entry);
    FAIL() << "a broken value decoded";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), EBADMSG);
  }
}

TEST(CertContextTest, DecodeBlobAcceptsDerPemAndBase64) {
  const TBytes der = ReadBytes(ProvisionedFolder() / "user2012.der");
  const TBytes pem = ReadBytes(ProvisionedFolder() / "user2012.pem");
  EXPECT_EQ(TWCertContext::DecodeBlob(pem), der);
  EXPECT_EQ(TWCertContext::DecodeBlob(der), der);
  const std::string base64 = EncodeBase64Text(der, true);
  // A DER certificate starts with 0x30, whose upper six bits are 001100, or 12, which is M in
  // base64. The check confirms that the text begins directly with the data, with no PEM marker
  // before it.
  ASSERT_EQ(base64.front(), 'M');
  EXPECT_EQ(TWCertContext::DecodeBlob(ToBytes(base64)), der);
}

TEST(CertContextTest, BytesThatAreNoCertificateRaiseTheDecoderError) {
  const TBytes pem = ReadBytes(ProvisionedFolder() / "user2012.pem");
  TBytes blankFirst = pem;
  blankFirst.insert(blankFirst.begin(), ' ');
  TBytes bomFirst = pem;
  // EF BB BF is the UTF-8 byte order mark, which editors may put before the text.
  bomFirst.insert(bomFirst.begin(), {0xEF, 0xBB, 0xBF});
  TBytes truncated = ReadBytes(ProvisionedFolder() / "user2012.der");
  truncated.resize(truncated.size() / 2);
  // DecodeBlob itself raises nothing for these inputs and returns them unchanged, even the empty
  // one. The error appears only when the certificate is created from the bytes.
  for (const TBytes& bytes : {blankFirst, bomFirst, truncated, ToBytes("not a certificate"), TBytes{}}) {
    // Text with anything before the marker passes on as DER and fails there.
    EXPECT_EQ(TWCertContext::DecodeBlob(bytes), bytes);
    try {
      CreateCertificateInfo(bytes);
      // Unlike FAIL, ADD_FAILURE does not leave the test, so the other inputs are still tried.
      ADD_FAILURE() << "decoded " << bytes.size() << " bytes";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), EBADMSG);
      // Only the start of the message is fixed here. The rest is left open and printed on failure.
      EXPECT_TRUE(e.Message().starts_with("System Error.  Code: " + std::to_string(EBADMSG) + ".\r\n")) << e.Message();
    }
  }
}

// The wrappers refuse an empty handle in the constructor, so an existing object never starts out
// without a context or store.
TEST(CertContextTest, MissingContextOrStoreRaises) {
  EXPECT_THROW(TWCertContext{PCertContext{}}, EOSError);
  EXPECT_THROW(TWCertHStore{PCertStore{}}, EOSError);
}

TEST(CertContextTest, HexTextWalksEitherWay) {
  const TBytes bytes{0x01, 0x02, 0x0A};
  // With true the bytes are taken from last to first: 01 02 0A gives 0A0201, the form the serial
  // number readings have. Each byte gives two upper-case digits, zero included.
  EXPECT_EQ(BytesToHex(bytes, true), "0A0201");
  EXPECT_EQ(BytesToHex(bytes), "01020A");
  EXPECT_EQ(BytesToHex(TBytes{}), "");
}

}  // namespace
}  // namespace olm
