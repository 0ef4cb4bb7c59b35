/*
 * Builds request bodies for the service tests and checks the replies, with the openssl command as
 * a second opinion on hashes and signatures. Bodies nest: DocItem makes an element, XmlOf wraps a
 * run of them, and SignBody puts that text into the JSON. The openssl helpers pass data through
 * files in a temporary directory of their own, so they share no state. They need an openssl with
 * the gost engine, and the signature checks also read certificates from the provisioned folder.
 */
#include "tests/quill/service/quill_test_support.h"

#include "quill/crypto/crypto_utils.h"

namespace olm::test {

std::string CertBase64(const std::string& file) {
  return EncodeBase64Text(ReadBytes(ProvisionedFolder() / file), false);
}

std::string SignBody(const std::string& params, const std::string& cert, const std::string& xml) {
  // dump() escapes the quotes in the XML, and throws if a value is not valid UTF-8.
  return nlohmann::json{{"Params", params}, {"Cert", cert}, {"XMLData", xml}}.dump();
}

// The items go in verbatim, so they must already be well-formed XML.
std::string XmlOf(const std::string& items) { return "<?xml version=\"1.0\"?><docs>" + items + "</docs>"; }

std::string DocItem(const std::string& attributes, const std::string& bytes) {
  // The base64 alphabet has no "]", so no content can end the CDATA section early.
  return "<doc " + attributes + "><stringForSign><![CDATA[" + EncodeBase64Text(ToBytes(bytes), true) +
         "]]></stringForSign></doc>";
}

void ExpectCommonHeaders(const TReply& reply) {
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), "X-Requested-With, X-Requested-Sign, Content-Type");
  EXPECT_EQ(reply.Header("Access-Control-Max-Age"), "86400");
}

TErrorAnswer ErrorOf(const TReply& reply) {
  EXPECT_EQ(reply.Status, 200);
  // With exceptions off, a malformed body gives a discarded value, which is_object() rejects
  // below, so the test fails with the body shown instead of a parse error.
  const auto json = nlohmann::json::parse(reply.Body, nullptr, false);
  if (!json.is_object() || !json.contains("ErrorCode") || !json.contains("ErrorMsg") || json.size() != 2) {
    ADD_FAILURE() << "not an error answer: " << reply.Body;
    return {};
  }
  // Compact: the members in order, no blanks between them.
  EXPECT_TRUE(reply.Body.starts_with("{\"ErrorCode\":\"")) << reply.Body;
  // get throws when a member is not a string, for example {"ErrorCode":5,"ErrorMsg":"x"}.
  return {json["ErrorCode"].get<std::string>(), json["ErrorMsg"].get<std::string>()};
}

std::string Gost2012Hash(const std::string& data) {
  TTempDir dir;
  WriteBytes(dir / "data.bin", ToBytes(data));
  RunShell("openssl dgst -engine gost -md_gost12_256 -binary -out '" + (dir / "hash.bin").string() + "' '" +
           (dir / "data.bin").string() + "'");
  const TBytes hash = ReadBytes(dir / "hash.bin");
  // Raw digest bytes, not hex; the iterator range keeps zero bytes. The result can go to
  // VerifiedByOpenssl as content with isHash set.
  return std::string(hash.begin(), hash.end());
}

::testing::AssertionResult VerifiedByOpenssl(const std::string& signatureBase64, const std::string& content,
                                             bool isHash) {
  TTempDir dir;
  const auto path = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
  WriteBytes(dir / "sig.bin", DecodeBase64Lenient(signatureBase64));
  WriteBytes(dir / "content.bin", ToBytes(content));
  std::string output;
  // Both verify commands below take a bare public key, so it is first extracted from the
  // certificate.
  if (RunShell("openssl x509 -engine gost -pubkey -noout -in '" + (ProvisionedFolder() / "user2012.pem").string() +
                   "' -out " + path("pub.pem"),
               &output) != 0)
    return ::testing::AssertionFailure() << output;
  // pkeyutl takes its input as the finished digest, while dgst hashes the file itself; swapping
  // them would hash twice or not at all.
  const std::string command =
      isHash ? "openssl pkeyutl -engine gost -verify -pubin -inkey " + path("pub.pem") + " -in " +
                   path("content.bin") + " -sigfile " + path("sig.bin")
             : "openssl dgst -engine gost -md_gost12_256 -verify " + path("pub.pem") + " -signature " +
                   path("sig.bin") + " " + path("content.bin");
  if (RunShell(command, &output) != 0) return ::testing::AssertionFailure() << command << "\n" << output;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult VerifiedCmsByOpenssl(const std::string& signatureBase64, const std::string& content) {
  TTempDir dir;
  const auto path = [&](const std::filesystem::path& file) { return "'" + file.string() + "'"; };
  WriteBytes(dir / "sig.p7s", DecodeBase64Lenient(signatureBase64));
  // The signature is detached, so openssl gets the content through -content; -binary keeps it from
  // translating line ends, which would change the digest.
  WriteBytes(dir / "content.bin", ToBytes(content));
  // -certfile supplies the signer when the message does not carry its certificate.
  const std::string command = "openssl cms -engine gost -verify -binary -inform DER -in " + path(dir / "sig.p7s") +
                              " -content " + path(dir / "content.bin") + " -CAfile " +
                              path(ProvisionedFolder() / "ca.pem") + " -certfile " +
                              path(ProvisionedFolder() / "user2012.pem") + " -purpose any -out /dev/null";
  std::string output;
  if (RunShell(command, &output) != 0) return ::testing::AssertionFailure() << command << "\n" << output;
  return ::testing::AssertionSuccess();
}

}  // namespace olm::test
