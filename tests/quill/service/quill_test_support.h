#pragma once
// Request bodies and checks shared by the service's tests.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/quill/crypto/crypto_test_support.h"
#include "tests/quill/service/quill_fixture.h"

namespace olm::test {

// The signing settings of every test that uses the shared service: plain
// signatures with the hash that fits the GOST 2012 test key.
inline constexpr const char* kPlain2012 = "HASH_ALG_ID=1.2.643.7.1.1.2.2";

// Base64 (one line) of a file of the provisioned folder.
std::string CertBase64(const std::string& file);
std::string SignBody(const std::string& params, const std::string& cert, const std::string& xml);
// <doc> elements of `items` inside a document element.
std::string XmlOf(const std::string& items);

// The request target of an action.
inline std::string Target(const std::string& act) { return "/?act=" + act; }
// A <doc> with its attributes and the base64 of `bytes` in a CDATA section.
std::string DocItem(const std::string& attributes, const std::string& bytes);

// The status, content type, cache and the four cross-origin headers with "*".
void ExpectCommonHeaders(const TReply& reply);
// The members of an error answer; fails the test when the body is not one.
struct TErrorAnswer {
  std::string Code;
  std::string Message;
};
TErrorAnswer ErrorOf(const TReply& reply);

// Verifies a plain GOST 2012 signature of `content` (data, or the hash when
// `isHash`) made with user2012's key, with the openssl command.
::testing::AssertionResult VerifiedByOpenssl(const std::string& signatureBase64, const std::string& content,
                                             bool isHash);
// Verifies a detached CMS (PKCS #7 or CAdES-BES) signature of `content` with the
// openssl command: the signer's certificate (user2012) must chain to the test CA.
::testing::AssertionResult VerifiedCmsByOpenssl(const std::string& signatureBase64, const std::string& content);
// The GOST R 34.11-2012 (256) hash of `data`, by the openssl command.
std::string Gost2012Hash(const std::string& data);

}  // namespace olm::test
