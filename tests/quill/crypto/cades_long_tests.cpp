// Long-term CAdES signatures (CAdES-T, CAdES-X Long Type 1) made by the adapter
// library through the sign processor, against the stand-in time-stamp authority
// and OCSP responder of the provisioned test CA. Signatures are checked with the
// openssl command (cms -verify, ts -verify with the GOST engine loaded through a
// configuration file, as "openssl ts" takes no engine when verifying) and their
// validation data through OpenSSL's own decoders.

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "quill/crypto/tiv_crypto_procs.h"
#include "standins/cadesasn1/cades_asn1.h"
#include "standins/tsa/tsa_server.h"
#include "tests/quill/crypto/crypto_test_support.h"

namespace olm {
namespace {

using test::kGost2012;
using test::ProvisionedFolder;
using test::ReadBytes;


std::string Quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

TBytes Gost2012Digest(const TBytes& data) {
  // The lookup gives null unless the GOST engine has registered its digests. EXPECT_TRUE does not
  // stop the function, so a failure is recorded and the caller gets 32 zero bytes, the size of a
  // 256-bit digest.
  const EVP_MD* md = EVP_get_digestbynid(NID_id_GostR3411_2012_256);
  TBytes hash(32);
  unsigned int length = 0;
  EXPECT_TRUE(md != nullptr && EVP_Digest(data.data(), data.size(), hash.data(), &length, md, nullptr));
  return hash;
}

// Works for OpenSSL's i2d functions, which allocate the buffer when given a null pointer; the copy
// is made before it is freed. A negative length, an encoding failure, gives empty bytes.
template <class T>
TBytes Der(const T* object, int (*encode)(const T*, unsigned char**)) {
  unsigned char* der = nullptr;
  const int length = encode(object, &der);
  TBytes bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

// The hash is a choice of types. The other choice, or no hash at all, gives empty bytes, which
// cannot equal a 32-byte digest in the comparisons below.
TBytes HashValue(const OLM_OTHER_HASH* hash) {
  if (hash == nullptr || hash->type != OLM_OTHER_HASH_OTHER) return {};
  const ASN1_OCTET_STRING* value = hash->value.otherHash->hashValue;
  return TBytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
}

// A parsed signature with its single signer.
class TParsedSignature {
 public:
  // FCms owns the parsed message and FSigner points into it, so the signer is not freed
  // separately. Unparsable bytes, no signer or more than one leave FSigner null.
  explicit TParsedSignature(const TBytes& der) {
    const unsigned char* p = der.data();
    FCms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (FCms && sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(FCms.get())) == 1)
      FSigner = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(FCms.get()), 0);
  }
  // Must be checked first: the methods below pass FSigner on without a test for null.
  bool Valid() const { return FSigner != nullptr; }
  bool Has(int nid) const { return CMS_unsigned_get_attr_by_NID(FSigner, nid, -1) >= 0; }
  int UnsignedCount() const { return CMS_unsigned_get_attr_count(FSigner); }
  // The DER of the attribute's single value; empty when absent.
  TBytes Value(int nid) const {
    // The lookup starts at -1, before the first attribute; an absent one gives a negative index,
    // for which the getter returns null.
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(FSigner, CMS_unsigned_get_attr_by_NID(FSigner, nid, -1));
    if (attribute == nullptr || X509_ATTRIBUTE_count(attribute) != 1) return {};
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value->type != V_ASN1_SEQUENCE) return {};
    // For a sequence, OpenSSL keeps the complete encoding with tag and length, so these bytes can
    // go straight to a d2i function or into a token file.
    return TBytes(value->value.sequence->data, value->value.sequence->data + value->value.sequence->length);
  }
  // The attribute's encoding without its outer tag and length.
  TBytes Content(int nid) const {
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(FSigner, CMS_unsigned_get_attr_by_NID(FSigner, nid, -1));
    const TBytes der = attribute != nullptr ? Der(attribute, &i2d_X509_ATTRIBUTE) : TBytes();
    const unsigned char* p = der.data();
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // ASN1_get_object moves `p` past the header, sets `length` to the size of the content and
    // reports an error with bit 0x80. For an encoding that starts 30 05, `p` moves two bytes on
    // and the five bytes after it are returned. What remains is the attribute's type followed by
    // its set of values, unlike Value, which returns the value alone.
    if (der.empty() || (ASN1_get_object(&p, &length, &tag, &tagClass, static_cast<long>(der.size())) & 0x80)) return {};
    return TBytes(p, p + length);
  }
  // The bare signature bytes, without tag and length: this is the input of the signature time
  // stamp's digest.
  TBytes SignatureValue() const {
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(FSigner);
    return TBytes(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
  }

 private:
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> FCms{nullptr, CMS_ContentInfo_free};
  CMS_SignerInfo* FSigner = nullptr;
};

// A test-only view of the adapter's provider: a CAdES signature of the type the
// wrapper never asks for ("CADES_T"), through the same calls as the wrapper's.
class TCadesTSigner : public TTivCryptoAdapter {
 public:
  TCadesTSigner() : TTivCryptoAdapter(NewCryptoLibrary()) { OpenProvider(kCryptoProCsp, 75, kSignFormatCades); }
  TBytes Sign(const TBytes& data, const TBytes& cert, const std::string& timeStampServer) {
    SetParam("CADES_SIGN_TYPE", "CADES_T");
    SetParam("CADES_TIME_STAMP_SERVER", timeStampServer);
    SetParam("PKCS7_INCLUDE_CERTIFICATE", "1");
    SetParam("HASH_ALG_ID", kGost2012);
    std::u16string issuer;
    std::u16string serial;
    // Fills in the issuer and serial number by which SignData names the signing certificate.
    EnsureCertificate(cert, issuer, serial);
    TBytes result;
    // The lambda writes to `result` by reference and copies the signature while the call is still
    // running. On an error it leaves `result` empty.
    CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
      std::uint8_t* signature = nullptr;
      std::uint32_t length = 0;
      provider->SignData(context, data.data(), static_cast<std::uint32_t>(data.size()), issuer.c_str(),
                         serial.c_str(), 0, 0, &signature, &length);
      if (!context->WasError() && signature != nullptr) result.assign(signature, signature + length);
    });
    return result;
  }
};

// Public members: the table of failure cases reaches them from lambdas.
class TCadesLongTest : public ::testing::Test {
 public:
  void SetUp() override {
    const auto& folder = ProvisionedFolder();
    // A new server for each test, so the request counts that the tests compare start at zero.
    FTsa = std::make_unique<tsa::TTsaServer>(
        tsa::TTsaSettings{folder / "ca.pem", folder / "ca.key", folder / "tsa.pem", folder / "tsa.key", 0});
    // "openssl ts" loads no engine when verifying: the configuration does.
    test::WriteBytes(FDir.Path() / "gost.cnf",
                     ToBytes("openssl_conf = init\n[init]\nengines = engines\n[engines]\ngost = gost\n"
                             "[gost]\nengine_id = gost\ndefault_algorithms = ALL\n"));
  }

  std::filesystem::path Put(const std::string& name, const TBytes& bytes) {
    test::WriteBytes(FDir.Path() / name, bytes);
    return FDir.Path() / name;
  }
  void ExpectShellOk(const std::string& command) {
    std::string output;
    EXPECT_EQ(test::RunShell(command, &output), 0) << command << "\n" << output;
  }

  // A new key made by the key processor and its certificate from the test CA,
  // with the extension lines `extensions` (openssl configuration syntax).
  PCertificateInfo IssueSigner(const std::string& extensions, std::string* serialHex = nullptr) {
    static std::atomic<int> counter{0};
    TCryptoCertRequest request;
    // GenerateKeys returns the request's body without the PEM marker lines, which are added below
    // because openssl expects them.
    EXPECT_TRUE(NewCertProc()->GenerateKeys("", {"CN"}, {"Подписант долгосрочной подписи"}, 1, "", false, request));
    const auto requestFile = Put("signer.csr", ToBytes("-----BEGIN CERTIFICATE REQUEST-----\n" + request.Data +
                                                       "\n-----END CERTIFICATE REQUEST-----\n"));
    // `extensions` goes last into the [signer] section, so it may be empty or hold further lines,
    // but must not open a new section.
    const auto extFile = Put("signer.cnf", ToBytes("[signer]\nbasicConstraints = CA:FALSE\n"
                                                   "keyUsage = digitalSignature, nonRepudiation\n" + extensions + "\n"));
    // Process id and counter make the serial unique within the run, so revoking one signer leaves
    // the others good. The decimal digits are read as hexadecimal: process 123456 and counter 3
    // give 5A234563.
    const std::string serial = "5A" + std::to_string(getpid() % 100000) + std::to_string(++counter);
    const auto certFile = FDir.Path() / ("signer-" + serial + ".pem");
    ExpectShellOk("openssl x509 -engine gost -req -in " + Quoted(requestFile) + " -CA " +
                  Quoted(ProvisionedFolder() / "ca.pem") + " -CAkey " + Quoted(ProvisionedFolder() / "ca.key") +
                  " -md_gost12_256 -days 30 -set_serial 0x" + serial + " -extfile " + Quoted(extFile) +
                  " -extensions signer -out " + Quoted(certFile));
    if (serialHex != nullptr) *serialHex = serial;
    return CreateCertificateInfo(ReadBytes(certFile));
  }
  std::string OcspExtension() const { return "authorityInfoAccess = OCSP;URI:" + FTsa->Url("/ocsp"); }

  // Signs as the service does for a page that asks for CAdES-X Long Type 1.
  TBytes SignXLong(const PCertificateInfo& cert, const std::string& timeStampServer) {
    const TSignSettings settings{"CADES_SIGN_TYPE=CADES_X_LONG_TYPE_1",
                                 "CADES_TIME_STAMP_SERVER=" + timeStampServer,
                                 std::string("HASH_ALG_ID=") + kGost2012};
    return NewSignProc(&settings)->Sign(FData, cert, true);
  }

  void VerifyCms(const TBytes& signature) {
    // -content supplies the signed data from its own file, and -binary keeps the line feed at its
    // end from being translated. -purpose any drops the check for an S/MIME signing certificate.
    ExpectShellOk("openssl cms -engine gost -verify -binary -inform DER -in " + Quoted(Put("sig.p7s", signature)) +
                  " -content " + Quoted(Put("content.bin", FData)) + " -CAfile " +
                  Quoted(ProvisionedFolder() / "ca.pem") + " -purpose any -out /dev/null");
  }
  // `openssl ts -verify` of a token over `data` (its imprint must be the digest).
  void VerifyToken(const TBytes& token, const TBytes& data, const std::string& name) {
    // -token_in says that the input is a bare token, not a whole time-stamp response. OPENSSL_CONF
    // is set for this one command, and openssl digests the data itself and compares it with the
    // token's imprint.
    ExpectShellOk("OPENSSL_CONF=" + Quoted(FDir.Path() / "gost.cnf") + " openssl ts -verify -token_in -in " +
                  Quoted(Put(name + ".tst", token)) + " -data " + Quoted(Put(name + ".data", data)) + " -CAfile " +
                  Quoted(ProvisionedFolder() / "ca.pem"));
  }

  test::TTempDir FDir;
  std::unique_ptr<tsa::TTsaServer> FTsa;
  const TBytes FData = ToBytes("Документ для долгосрочной подписи\n");
};

TEST_F(TCadesLongTest, CadesTCarriesAVerifiableTimeStampOverTheSignatureValue) {
  TCadesTSigner signer;
  const TBytes signature =
      signer.Sign(FData, ReadBytes(ProvisionedFolder() / "user2012.pem"), FTsa->Url("/tsa"));
  VerifyCms(signature);
  const TParsedSignature parsed(signature);
  ASSERT_TRUE(parsed.Valid());
  EXPECT_EQ(parsed.UnsignedCount(), 1);
  // The token is checked against the signature value, not the document: a stamp over FData would
  // fail here.
  VerifyToken(parsed.Value(NID_id_smime_aa_timeStampToken), parsed.SignatureValue(), "signature");
  EXPECT_EQ(FTsa->TimeStampCount(), 1);
  // This type carries no revocation data, so the responder must not have been asked.
  EXPECT_EQ(FTsa->OcspCount(), 0);
}

TEST_F(TCadesLongTest, XLongType1CarriesTheChainsReferencesValuesAndTheirTimeStamp) {
  const PCertificateInfo cert = IssueSigner(OcspExtension());
  const TBytes signature = SignXLong(cert, FTsa->Url("/tsa"));
  VerifyCms(signature);
  const TParsedSignature parsed(signature);
  ASSERT_TRUE(parsed.Valid());
  // The six are the signature time stamp, the certificate and revocation references, the values
  // for both, and the time stamp over the references.
  EXPECT_EQ(parsed.UnsignedCount(), 6);
  VerifyToken(parsed.Value(NID_id_smime_aa_timeStampToken), parsed.SignatureValue(), "signature");

  // Certificate references and values: the CA (the signer's own certificate is in
  // the signed data), the reference's hash and issuer/serial matching the value.
  const TBytes caDer = ReadBytes(ProvisionedFolder() / "ca.der");
  const TBytes refsDer = parsed.Value(NID_id_smime_aa_ets_CertificateRefs);
  // d2i functions advance the pointer they are given, so `p` is set again before each decoding.
  const unsigned char* p = refsDer.data();
  std::unique_ptr<OLM_COMPLETE_CERT_REFS, decltype(&OLM_COMPLETE_CERT_REFS_free)> certRefs(
      d2i_OLM_COMPLETE_CERT_REFS(nullptr, &p, static_cast<long>(refsDer.size())), OLM_COMPLETE_CERT_REFS_free);
  const TBytes valuesDer = parsed.Value(NID_id_smime_aa_ets_certValues);
  p = valuesDer.data();
  std::unique_ptr<OLM_CERTIFICATE_VALUES, decltype(&OLM_CERTIFICATE_VALUES_free)> certValues(
      d2i_OLM_CERTIFICATE_VALUES(nullptr, &p, static_cast<long>(valuesDer.size())), OLM_CERTIFICATE_VALUES_free);
  ASSERT_TRUE(certRefs && certValues);
  ASSERT_EQ(sk_OLM_OTHER_CERT_ID_num(certRefs.get()), 1);
  ASSERT_EQ(sk_X509_num(certValues.get()), 1);
  X509* caValue = sk_X509_value(certValues.get(), 0);
  EXPECT_EQ(Der(caValue, &i2d_X509), caDer);
  const OLM_OTHER_CERT_ID* caRef = sk_OLM_OTHER_CERT_ID_value(certRefs.get(), 0);
  EXPECT_EQ(HashValue(caRef->otherCertHash), Gost2012Digest(caDer));
  EXPECT_EQ(OBJ_obj2nid(caRef->otherCertHash->value.otherHash->hashAlgorithm->algorithm), NID_id_GostR3411_2012_256);
  ASSERT_NE(caRef->issuerSerial, nullptr);
  EXPECT_EQ(ASN1_INTEGER_cmp(caRef->issuerSerial->serialNumber, X509_get0_serialNumber(caValue)), 0);
  ASSERT_EQ(sk_GENERAL_NAME_num(caRef->issuerSerial->issuer), 1);
  EXPECT_EQ(X509_NAME_cmp(sk_GENERAL_NAME_value(caRef->issuerSerial->issuer, 0)->d.directoryName,
                          X509_get_issuer_name(caValue)),
            0);

  // Revocation values: one OCSP answer of the CA saying "good" for the signer;
  // its reference names the responder, the time and the answer's hash.
  const TBytes revValuesDer = parsed.Value(NID_id_smime_aa_ets_revocationValues);
  p = revValuesDer.data();
  std::unique_ptr<OLM_REVOCATION_VALUES, decltype(&OLM_REVOCATION_VALUES_free)> revValues(
      d2i_OLM_REVOCATION_VALUES(nullptr, &p, static_cast<long>(revValuesDer.size())), OLM_REVOCATION_VALUES_free);
  ASSERT_TRUE(revValues);
  // The values may hold revocation lists or OCSP answers; with a responder named in the
  // certificate there must be no list.
  EXPECT_EQ(revValues->crlVals, nullptr);
  ASSERT_EQ(sk_OCSP_BASICRESP_num(revValues->ocspVals), 1);
  OCSP_BASICRESP* ocsp = sk_OCSP_BASICRESP_value(revValues->ocspVals, 0);
  {
    // The store trusts just the CA taken from the signature, so the OCSP answer is verified with
    // nothing but data the signature carries. That certificate was compared with the CA file
    // above.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), caValue);
    EXPECT_EQ(OCSP_basic_verify(ocsp, nullptr, store.get(), 0), 1);
    const TBytes signerDer = cert->GetBytes();
    const unsigned char* c = signerDer.data();
    std::unique_ptr<X509, decltype(&X509_free)> signerCert(d2i_X509(nullptr, &c, static_cast<long>(signerDer.size())),
                                                           X509_free);
    // The null digest selects SHA-1 for the identifier. The answer is found only if the library
    // asked with an identifier made the same way.
    std::unique_ptr<OCSP_CERTID, decltype(&OCSP_CERTID_free)> id(
        OCSP_cert_to_id(nullptr, signerCert.get(), caValue), OCSP_CERTID_free);
    // V_OCSP_CERTSTATUS_GOOD is 0, so a start value of 0 would pass without an answer.
    int status = -1;
    ASSERT_EQ(OCSP_resp_find_status(ocsp, id.get(), &status, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(status, V_OCSP_CERTSTATUS_GOOD);
  }
  const TBytes revRefsDer = parsed.Value(NID_id_smime_aa_ets_RevocationRefs);
  p = revRefsDer.data();
  std::unique_ptr<OLM_COMPLETE_REVOCATION_REFS, decltype(&OLM_COMPLETE_REVOCATION_REFS_free)> revRefs(
      d2i_OLM_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(revRefsDer.size())),
      OLM_COMPLETE_REVOCATION_REFS_free);
  ASSERT_TRUE(revRefs);
  ASSERT_EQ(sk_OLM_CRL_OCSP_REF_num(revRefs.get()), 1);
  const OLM_CRL_OCSP_REF* ref = sk_OLM_CRL_OCSP_REF_value(revRefs.get(), 0);
  EXPECT_EQ(ref->crlids, nullptr);
  ASSERT_NE(ref->ocspids, nullptr);
  ASSERT_EQ(sk_OLM_OCSP_RESPONSES_ID_num(ref->ocspids->ocspResponses), 1);
  const OLM_OCSP_RESPONSES_ID* ocspRef = sk_OLM_OCSP_RESPONSES_ID_value(ref->ocspids->ocspResponses, 0);
  // The hash covers the basic response, not the outer OCSP response that wraps it.
  EXPECT_EQ(HashValue(ocspRef->ocspRepHash), Gost2012Digest(Der(ocsp, &i2d_OCSP_BASICRESP)));
  EXPECT_EQ(ASN1_STRING_cmp(ocspRef->ocspIdentifier->producedAt, OCSP_resp_get0_produced_at(ocsp)), 0);
  // Matches the responder's identifier, by name or by key hash, with the CA certificate: the CA
  // itself is the responder.
  EXPECT_EQ(OCSP_RESPID_match(ocspRef->ocspIdentifier->ocspResponderID, caValue), 1);

  // The explicit tags as the CAdES module has them, read by an independent parser.
  std::string printed;
  ASSERT_EQ(test::RunShell("openssl asn1parse -inform DER -in " + Quoted(Put("revrefs.der", revRefsDer)), &printed), 0);
  // In both structures OCSP data is the field with context tag 1; asn1parse knows nothing of the
  // types used above, so it shows the tag really written.
  EXPECT_NE(printed.find("cont [ 1 ]"), std::string::npos) << printed;
  ASSERT_EQ(test::RunShell("openssl asn1parse -inform DER -in " + Quoted(Put("revvals.der", revValuesDer)), &printed),
            0);
  EXPECT_NE(printed.find("cont [ 1 ]"), std::string::npos) << printed;

  // The CAdES-C time stamp covers the signature value, the signature time stamp
  // and both reference attributes (each without its outer tag and length).
  TBytes stamped = parsed.SignatureValue();
  // The order of the parts is fixed: the digest runs over their concatenation, so swapping two of
  // them in this loop would make the verification fail. Content is used, not Value, because the
  // type of each attribute is covered too.
  for (const int nid : {NID_id_smime_aa_timeStampToken, NID_id_smime_aa_ets_CertificateRefs,
                        NID_id_smime_aa_ets_RevocationRefs}) {
    const TBytes content = parsed.Content(nid);
    ASSERT_FALSE(content.empty()) << nid;
    stamped.insert(stamped.end(), content.begin(), content.end());
  }
  VerifyToken(parsed.Value(NID_id_smime_aa_ets_escTimeStamp), stamped, "esc");
  // Two stamps, over the signature value and over the references. One OCSP request: the signer is
  // looked up, the CA is not.
  EXPECT_EQ(FTsa->TimeStampCount(), 2);
  EXPECT_EQ(FTsa->OcspCount(), 1);
}

TEST_F(TCadesLongTest, WithoutAnOcspResponderTheRevocationListOfTheDistributionPointIsUsed) {
  const PCertificateInfo cert = IssueSigner("crlDistributionPoints = URI:" + FTsa->Url("/crl"));
  const TBytes signature = SignXLong(cert, FTsa->Url("/tsa"));
  VerifyCms(signature);
  const TParsedSignature parsed(signature);
  ASSERT_TRUE(parsed.Valid());
  const TBytes revValuesDer = parsed.Value(NID_id_smime_aa_ets_revocationValues);
  const unsigned char* p = revValuesDer.data();
  std::unique_ptr<OLM_REVOCATION_VALUES, decltype(&OLM_REVOCATION_VALUES_free)> revValues(
      d2i_OLM_REVOCATION_VALUES(nullptr, &p, static_cast<long>(revValuesDer.size())), OLM_REVOCATION_VALUES_free);
  ASSERT_TRUE(revValues);
  EXPECT_EQ(revValues->ocspVals, nullptr);
  ASSERT_EQ(sk_X509_CRL_num(revValues->crlVals), 1);
  X509_CRL* crl = sk_X509_CRL_value(revValues->crlVals, 0);
  const TBytes revRefsDer = parsed.Value(NID_id_smime_aa_ets_RevocationRefs);
  p = revRefsDer.data();
  std::unique_ptr<OLM_COMPLETE_REVOCATION_REFS, decltype(&OLM_COMPLETE_REVOCATION_REFS_free)> revRefs(
      d2i_OLM_COMPLETE_REVOCATION_REFS(nullptr, &p, static_cast<long>(revRefsDer.size())),
      OLM_COMPLETE_REVOCATION_REFS_free);
  ASSERT_TRUE(revRefs);
  ASSERT_EQ(sk_OLM_CRL_OCSP_REF_num(revRefs.get()), 1);
  const OLM_CRL_OCSP_REF* ref = sk_OLM_CRL_OCSP_REF_value(revRefs.get(), 0);
  ASSERT_NE(ref->crlids, nullptr);
  EXPECT_EQ(ref->ocspids, nullptr);
  ASSERT_EQ(sk_OLM_CRL_VALIDATED_ID_num(ref->crlids->crls), 1);
  const OLM_CRL_VALIDATED_ID* crlRef = sk_OLM_CRL_VALIDATED_ID_value(ref->crlids->crls, 0);
  // The hash covers the whole encoded list, its signature included.
  EXPECT_EQ(HashValue(crlRef->crlHash), Gost2012Digest(Der(crl, &i2d_X509_CRL)));
  ASSERT_NE(crlRef->crlIdentifier, nullptr);
  EXPECT_EQ(X509_NAME_cmp(crlRef->crlIdentifier->crlissuer, X509_CRL_get_issuer(crl)), 0);
  // Compares points in time, so the two fields may use different ASN.1 time types; 0 means equal.
  EXPECT_EQ(ASN1_TIME_compare(crlRef->crlIdentifier->crlIssuedTime, X509_CRL_get0_lastUpdate(crl)), 0);
  EXPECT_NE(crlRef->crlIdentifier->crlNumber, nullptr);
  EXPECT_EQ(FTsa->OcspCount(), 0);
}

TEST_F(TCadesLongTest, FailuresOfTheServicesAreCryptoErrorsAndNeverALesserSignature) {
  // Extensions runs first and shapes the certificate; Prepare runs once the certificate exists,
  // because revoking needs its serial number, and returns the address to sign with. Expected is a
  // part of the error message, not all of it.
  struct TCase {
    const char* Name;
    std::function<std::string(TCadesLongTest&)> Extensions;  // of the signer's certificate
    std::function<std::string(TCadesLongTest&, const std::string& serial)> Prepare;  // → time-stamp server
    std::string Expected;
  };
  auto ocsp = [](TCadesLongTest& t) { return t.OcspExtension(); };
  auto tsaUrl = [](TCadesLongTest& t, const std::string&) { return t.FTsa->Url("/tsa"); };
  // Each case breaks one service and leaves the rest working, so that the message can be traced to
  // it. The address with /none reaches the same server on a path it does not serve, which gives an
  // HTTP error, whereas a refusal comes as a proper time-stamp answer.
  const TCase cases[] = {
      {"no time-stamp server", ocsp, [](TCadesLongTest&, const std::string&) { return std::string(); },
       "Не задан адрес службы штампов времени (CADES_TIME_STAMP_SERVER)"},
      {"time-stamp server unreachable", ocsp,
       [](TCadesLongTest&, const std::string&) { return std::string("http://127.0.0.1:1/tsa"); },
       "Служба штампов времени http://127.0.0.1:1/tsa недоступна: "},
      {"time-stamp server answers an HTTP error", ocsp,
       [](TCadesLongTest& t, const std::string&) { return t.FTsa->Url("/none"); },
       "ответила ошибкой HTTP 404"},
      {"time-stamp server refuses", ocsp,
       [](TCadesLongTest& t, const std::string&) {
         t.FTsa->SetRefusing(true);
         return t.FTsa->Url("/tsa");
       },
       "Служба штампов времени отказала в штампе времени: запрос отклонён (Служба штампов времени приостановлена)"},
      {"signer revoked (OCSP)", ocsp,
       [](TCadesLongTest& t, const std::string& serial) {
         // Revocation is by serial number and is not undone by the loop; the next case issues a
         // signer with a new serial, so it is not affected.
         t.FTsa->Revoke(serial);
         return t.FTsa->Url("/tsa");
       },
       "\" отозван"},
      {"signer revoked (revocation list)",
       [](TCadesLongTest& t) { return "crlDistributionPoints = URI:" + t.FTsa->Url("/crl"); },
       [](TCadesLongTest& t, const std::string& serial) {
         t.FTsa->Revoke(serial);
         return t.FTsa->Url("/tsa");
       },
       "\" отозван"},
      {"OCSP responder answers tryLater", ocsp,
       [](TCadesLongTest& t, const std::string&) {
         t.FTsa->SetOcspUnavailable(true);
         return t.FTsa->Url("/tsa");
       },
       "/ocsp отказала: trylater"},
      {"no revocation source", [](TCadesLongTest&) { return std::string(); }, tsaUrl,
       "не указаны ни служба OCSP, ни точка распространения списка отзыва"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases share one server, so switches set by the previous case are put back before the
    // next certificate is used.
    FTsa->SetRefusing(false);
    FTsa->SetOcspUnavailable(false);
    std::string serial;
    const PCertificateInfo cert = IssueSigner(c.Extensions(*this), &serial);
    const std::string server = c.Prepare(*this, serial);
    try {
      SignXLong(cert, server);
      // Records the failure without throwing, so control leaves the try block normally and the
      // remaining cases still run.
      ADD_FAILURE() << "signed";
    } catch (const ECryptoProvException& e) {
      // The common prefix names the failed operation and the cause follows it. Another exception
      // type is not caught here and fails the test.
      EXPECT_TRUE(e.Message().starts_with("Ошибка криптографии. Подпись данных\r\n")) << e.Message();
      EXPECT_NE(e.Message().find(c.Expected), std::string::npos) << e.Message();
    }
  }
  // CAdES-T fails alike when the server is unset.
  TCadesTSigner signer;
  // An exception is required, not an empty result: Sign must not hide the missing time stamp.
  EXPECT_THROW(signer.Sign(FData, ReadBytes(ProvisionedFolder() / "user2012.pem"), ""), ECryptoProvException);
}

}  // namespace
}  // namespace olm
