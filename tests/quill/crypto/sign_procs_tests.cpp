// The sign and key processors against the real adapter library and the
// provisioned machine; every signature and request is checked by the openssl
// command with the GOST engine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "platform/code_page.h"
#include "quill/crypto/tiv_crypto_procs.h"
#include "tests/quill/crypto/crypto_test_support.h"

namespace olm {
namespace {

using test::Cert;
using test::kGost2012;
using test::ProvisionedFolder;
using test::ReadBytes;

// The hash a sign processor uses when its settings name none. It fits the 2001 key and is refused
// for the 2012 one, so tests signing with user2012 set kGost2012 first.
constexpr const char* kGost94 = "1.2.643.2.2.9";

std::filesystem::path KeyContainerPath(const std::string& name) {
  return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "olm" / "keys" / name;
}


// The single quotes let the result go straight into a shell command, so `file` must not contain a
// single quote itself.
std::string Path(const std::string& file) { return "'" + (ProvisionedFolder() / file).string() + "'"; }

// Each test gets its own folder and its own call record, so file names such as "sig.p7s" can be
// reused between tests and the record starts with the calls of that test.
class TSignProcTest : public ::testing::Test {
 protected:
  void SetUp() override { ProvisionedFolder(); }

  // Writes `bytes` as a file of the test's folder and returns its quoted path.
  std::string Put(const std::string& name, const TBytes& bytes) {
    // A second call with the same name replaces the file. When Put is used inside the argument of
    // a shell helper, the files are written before the command runs, because arguments are
    // evaluated before the call.
    test::WriteBytes(FDir / name, bytes);
    return "'" + (FDir / name).string() + "'";
  }
  void ExpectShellOk(const std::string& command) {
    std::string output;
    EXPECT_EQ(test::RunShell(command, &output), 0) << command << "\n" << output;
  }
  // The signature is detached, so openssl reads the content from its own file and checks the
  // signer's chain against the test CA. `extra` is for signatures that carry no certificate:
  // openssl then has to be given the signer's certificate separately.
  void VerifyCms(const TBytes& signature, const TBytes& content, const std::string& extra = {}) {
    ExpectShellOk("openssl cms -engine gost -verify -binary -inform DER -in " + Put("sig.p7s", signature) +
                  " -content " + Put("content.bin", content) + " -CAfile " + Path("ca.pem") +
                  " -purpose any -out /dev/null " + extra);
  }

  test::TTempDir FDir;
  test::TAdapterRecord FRecord;
  const TBytes FData = ToBytes("Документ для подписи\n");
};

TEST_F(TSignProcTest, ConfigureSignProcReadsTheSettings) {
  struct TCase {
    TSignSettings Settings;
    std::int32_t Format;
    std::int32_t Flags;
    std::string HashAlgId;
    std::string TimeStampServer;
  };
  // The CAdES setting wins over PKCS7_SIGN=1, giving format 2 in the second row. Setting names are
  // matched without regard to case but values are not: "cades_sign_type=CADES_X_LONG_TYPE_1" gives
  // flags 0x3000, while the value in lower case gives 0. PKCS7_SIGN takes effect for "1" and not
  // for "true", and the last row also loses its time-stamp server because it has no CAdES type.
  const TCase cases[] = {
      {{}, 0, 0, kGost94, ""},
      {{"CADES_SIGN_TYPE=CADES_BES", "PKCS7_SIGN=1"}, 2, 0, kGost94, ""},
      {{"PKCS7_SIGN=1", "PKCS7_INCLUDE_CERTIFICATE=1"}, 1, 2, kGost94, ""},
      {{"cades_sign_type=CADES_X_LONG_TYPE_1", "CADES_TIME_STAMP_SERVER=http://tsp.test"}, 2, 0x3000, kGost94,
       "http://tsp.test"},
      {{"CADES_SIGN_TYPE=cades_x_long_type_1"}, 2, 0, kGost94, ""},
      {{"PKCS7_SIGN=true", "HASH_ALG_ID=1.2.643.7.1.1.2.2", "CADES_TIME_STAMP_SERVER=x"}, 0, 0, kGost2012, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Settings));
    // Nothing is signed here; the getters show what the settings were turned into.
    const PCryptoSignProc proc = NewSignProc(&c.Settings);
    EXPECT_EQ(proc->get_Format(), c.Format);
    EXPECT_EQ(proc->get_Flags(), c.Flags);
    EXPECT_EQ(proc->get_HashAlgId(), c.HashAlgId);
    EXPECT_EQ(proc->get_TimeStampServer(), c.TimeStampServer);
  }
}

TEST_F(TSignProcTest, ParametersInOrderAndTheProviderKeptAcrossSigns) {
  const TSignSettings settings{"PKCS7_SIGN=1", "PKCS7_INCLUDE_CERTIFICATE=1", std::string("HASH_ALG_ID=") + kGost2012};
  const PCryptoSignProc proc = NewSignProc(&settings);
  const PCertificateInfo cert = Cert("user2012.der");
  proc->Sign(FData, cert, true);
  proc->Sign(FData, cert, true);
  // Sizes are in bytes, as the adapter records them; a Cyrillic letter of FData takes two in
  // UTF-8.
  const std::string size = std::to_string(FData.size());
  const std::string certSize = std::to_string(cert->GetBytes().size());
  // The whole record is compared, so an extra, missing or reordered call fails. The second
  // signature repeats the settings and the IsCertificateKnown question, but not CreateProvider,
  // PROVIDER_TYPE, THREAD_COUNT or AddCertificate: the provider is kept and already knows the
  // certificate.
  EXPECT_EQ(FRecord.Lines(), (std::vector<std::string>{
                                 std::string("CreateProvider ") + kInfotecsCsp + " 102",
                                 "SetParam PROVIDER_TYPE=2",
                                 "SetParam THREAD_COUNT=1",
                                 "SetParam PKCS7_SIGN=1",
                                 "SetParam PKCS7_INCLUDE_CERTIFICATE=1",
                                 std::string("SetParam HASH_ALG_ID=") + kGost2012,
                                 "IsCertificateKnown 0A0201",
                                 "AddCertificate 0A0201 " + certSize + " 0 4294967295 ''",
                                 "SignData 0A0201 " + size,
                                 "SetParam PKCS7_SIGN=1",
                                 "SetParam PKCS7_INCLUDE_CERTIFICATE=1",
                                 std::string("SetParam HASH_ALG_ID=") + kGost2012,
                                 "IsCertificateKnown 0A0201",
                                 "SignData 0A0201 " + size,
                             }));
}

TEST_F(TSignProcTest, CadesParametersAndTheCadesVersion) {
  const TSignSettings settings{"CADES_SIGN_TYPE=CADES_BES", "CADES_TIME_STAMP_SERVER=http://tsp.test",
                               std::string("HASH_ALG_ID=") + kGost2012};
  const PCryptoSignProc proc = NewSignProc(&settings);
  const TBytes signature = proc->Sign(FData, Cert("user2012.pem"), true);
  const auto lines = FRecord.Lines();
  // The slice below reads up to begin() + 7, so fewer lines must end the test here.
  ASSERT_GE(lines.size(), 7u);
  // The version for CAdES is 102 with bit 30 added: 1073741824 + 102 = 1073741926. The other
  // formats pass plain 102.
  EXPECT_EQ(lines[0], std::string("CreateProvider ") + kInfotecsCsp + " 1073741926");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 7),
            (std::vector<std::string>{"SetParam CADES_SIGN_TYPE=CADES_BES",
                                      "SetParam CADES_TIME_STAMP_SERVER=http://tsp.test",
                                      "SetParam PKCS7_INCLUDE_CERTIFICATE=1",
                                      std::string("SetParam HASH_ALG_ID=") + kGost2012}));
  VerifyCms(signature, FData);
  std::string printed;
  // A plain CMS signature would pass VerifyCms as well. The signing-certificate attribute is what
  // tells CAdES-BES apart, so the printed structure is searched for it.
  ASSERT_EQ(test::RunShell("openssl cms -engine gost -cmsout -print -inform DER -in " + Put("c.p7s", signature),
                           &printed),
            0);
  EXPECT_NE(printed.find("id-smime-aa-signingCertificateV2"), std::string::npos);
}

TEST_F(TSignProcTest, EveryFormatVerifiesWithTheOpensslCommand) {
  // The hash is made by openssl and not by the adapter, so an error in the adapter's own hashing
  // cannot hide on both sides of the comparison.
  const TBytes hash2012 = [&] {
    std::string output;
    const std::string data = Put("data.bin", FData);
    test::RunShell("openssl dgst -engine gost -md_gost12_256 -binary -out '" + (FDir / "hash.bin").string() + "' " +
                   data);
    return ReadBytes(FDir / "hash.bin");
  }();
  // A 256-bit hash is 32 bytes. The exit status of the digest command is not looked at above, so
  // this is where its failure stops the test.
  ASSERT_EQ(hash2012.size(), 32u);
  // `openssl dgst -verify` and `pkeyutl -pubin` want a bare public key, so it is taken out of the
  // certificate first.
  ExpectShellOk("openssl x509 -engine gost -pubkey -noout -in " + Path("user2012.pem") + " -out '" +
                (FDir / "pub.pem").string() + "'");
  const std::string pub = "'" + (FDir / "pub.pem").string() + "'";
  const PCertificateInfo cert = Cert("user2012.pem");
  // One processor goes through all the 2012 formats below by its setters. It starts with format 0
  // and flags 0, which make a plain signature.
  PCryptoSignProc proc = NewSignProc();
  proc->set_HashAlgId(kGost2012);

  // Plain signatures of the data and of its hash, checked with the public key.
  const TBytes plainData = proc->Sign(FData, cert, true);
  ExpectShellOk("openssl dgst -engine gost -md_gost12_256 -verify " + pub + " -signature " +
                Put("plain.sig", plainData) + " " + Put("data.bin", FData));
  // With `false` the bytes are taken as a finished hash and must not be hashed again; pkeyutl
  // likewise verifies its input as it is.
  const TBytes plainHash = proc->Sign(hash2012, cert, false);
  ExpectShellOk("openssl pkeyutl -engine gost -verify -pubin -inkey " + pub + " -in " + Put("h.bin", hash2012) +
                " -sigfile " + Put("plainhash.sig", plainHash));

  // PKCS #7 with and without the certificate, of data and of the hash.
  proc->set_Format(kSignFormatPkcs7);
  // The flags are still 0, so the signature holds no certificate; -certfile supplies it and
  // -nointern keeps openssl from looking for one inside.
  VerifyCms(proc->Sign(FData, cert, true), FData, "-nointern -certfile " + Path("user2012.pem"));
  proc->set_Flags(kSignFlagIncludeCertificate);
  VerifyCms(proc->Sign(FData, cert, true), FData);
  // Signed from the hash alone, yet verified against the full data: this holds only if the hash
  // went into the signature as the content's digest.
  VerifyCms(proc->Sign(hash2012, cert, false), FData);

  // CAdES-BES of the hash.
  proc->set_Format(kSignFormatCades);
  VerifyCms(proc->Sign(hash2012, cert, false), FData);

  // GOST 2001 with its own hash.
  PCryptoSignProc proc2001 = NewSignProc();
  // No hash is set, so the default GOST R 34.11-94 is used, the one that fits a 2001 key.
  proc2001->set_Format(kSignFormatPkcs7);
  proc2001->set_Flags(kSignFlagIncludeCertificate);
  VerifyCms(proc2001->Sign(FData, Cert("user2001.pem"), true), FData);
}

TEST_F(TSignProcTest, AdapterRefusalsAreCryptoErrors) {
  const PCertificateInfo cert = Cert("user2012.pem");
  PCryptoSignProc proc = NewSignProc();  // default GOST R 34.11-94 does not fit a 2012 key
  try {
    proc->Sign(FData, cert, true);
    FAIL();
  } catch (const ECryptoProvException& e) {
    // The message is a heading naming the operation, a CRLF, then the reason; the two are checked
    // apart so that the exact wording of the reason stays free.
    EXPECT_TRUE(e.Message().starts_with("Ошибка криптографии. Подпись данных\r\n")) << e.Message();
    EXPECT_NE(e.Message().find("не подходит"), std::string::npos) << e.Message();
  }
  // With the fitting hash set, the only thing left wrong in the next call is the length: 31 bytes
  // where 32 are needed.
  proc->set_HashAlgId(kGost2012);
  EXPECT_THROW(proc->Sign(TBytes(31, 1), cert, false), ECryptoProvException);  // wrong hash length
  const TSignSettings xlong{"CADES_SIGN_TYPE=CADES_X_LONG_TYPE_1", std::string("HASH_ALG_ID=") + kGost2012};
  // Reconfigures the processor in use, so the new settings replace the format, flags and hash set
  // earlier.
  ConfigureSignProc(*proc, xlong);
  try {
    proc->Sign(FData, cert, true);
    FAIL();
  } catch (const ECryptoProvException& e) {
    // No time-stamp server named: refused, not made as CAdES-BES.
    EXPECT_NE(e.Message().find("Не задан адрес службы штампов времени"), std::string::npos) << e.Message();
  }
  const auto lines = FRecord.Lines();
  // Shows that the type reached the adapter unchanged, so the refusal is about the missing server
  // for this type and not about a lesser one put in its place.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SetParam CADES_SIGN_TYPE=CADES_X_LONG_TYPE_1"), lines.end());
}

// The adapter remembers which container holds a certificate's key and watches the
// key store: any change after many signatures with the key is noticed at the next
// one, whether the container is renamed, hidden, given a PIN or its key file is
// replaced or rewritten in place.
TEST_F(TSignProcTest, AChangedContainerIsNoticedAtTheNextSignature) {
  const PCertificateInfo cert = Cert("user2012.pem");
  const TSignSettings settings{std::string("HASH_ALG_ID=") + kGost2012};
  const PCryptoSignProc proc = NewSignProc(&settings);
  const std::filesystem::path container = KeyContainerPath("olm-test-user2012");
  const std::filesystem::path keyFile = container / "key.pem";
  // Read before any change: the in-place case truncates the key file, and these bytes are then the
  // only copy to restore it from.
  const TBytes ownKey = ReadBytes(keyFile);
  // A well-formed key that belongs to another certificate, so a refusal comes from the mismatch
  // and not from an unreadable file.
  const TBytes otherKey = ReadBytes(KeyContainerPath("olm-test-user2001") / "key.pem");
  const std::filesystem::path keys = container.parent_path();
  const std::filesystem::path savedKeys = keys.string() + ".saved";
  // No file is renamed or created here, so only the write itself can give the change away. The
  // stream closes when the lambda ends, which puts the bytes in the file before the next
  // signature.
  auto rewriteInPlace = [&](const TBytes& bytes) {  // the same file, truncated and written
    std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Undo must restore exactly what Make changed, because all cases run on the same container, one
  // after the other.
  struct TChange {
    const char* Name;
    std::function<void()> Make;
    std::function<void()> Undo;
    // True only for the plain rename: the key is found by what the container holds and not by its
    // folder name.
    bool KeyStaysFound;
  };
  const TChange changes[] = {
      {"container renamed",
       [&] { std::filesystem::rename(container, KeyContainerPath("olm-test-moved")); },
       [&] { std::filesystem::rename(KeyContainerPath("olm-test-moved"), container); }, true},
      // A name starting with "." is a container being written: not one to sign with.
      {"container hidden",
       [&] { std::filesystem::rename(container, KeyContainerPath(".olm-test-hidden")); },
       [&] { std::filesystem::rename(KeyContainerPath(".olm-test-hidden"), container); }, false},
      {"another key put in its place",
       [&] {
         // Unlike the in-place case, the path now leads to a different file, while the old one
         // stays beside it under another name.
         std::filesystem::rename(keyFile, keyFile.string() + ".saved");
         test::WriteBytes(keyFile, otherKey);
       },
       [&] { std::filesystem::rename(keyFile.string() + ".saved", keyFile); }, false},
      {"another key written into the file", [&] { rewriteInPlace(otherKey); }, [&] { rewriteInPlace(ownKey); },
       false},
      // A container marked as PIN-protected without its public key is no container.
      {"PIN marker added", [&] { test::WriteBytes(container / "pin", ToBytes("1\n")); },
       [&] { std::filesystem::remove(container / "pin"); }, false},
      {"folder above the key store replaced",
       [&] {
         // Nothing inside the key store is touched; its parent is moved away and an empty store
         // appears under the old path.
         std::filesystem::rename(keys.parent_path(), keys.parent_path().string() + ".saved");
         std::filesystem::create_directories(keys);
       },
       [&] {
         // The substitute folder has to go first, since a directory cannot be renamed over one
         // that is not empty.
         std::filesystem::remove_all(keys.parent_path());
         std::filesystem::rename(keys.parent_path().string() + ".saved", keys.parent_path());
       },
       false},
      // The whole key store put back from a copy and used a while, then moved away
      // in turn for an empty one: the new folder is watched as the old one was.
      {"key store replaced twice",
       [&] {
         std::filesystem::rename(keys, savedKeys);
         std::filesystem::copy(savedKeys, keys, std::filesystem::copy_options::recursive);
         // These signatures make the adapter use the copied store before it too is moved away. A
         // failed ASSERT leaves only this lambda, not the test.
         for (int i = 0; i < 3; ++i) ASSERT_FALSE(proc->Sign(FData, cert, true).empty());
         std::filesystem::rename(keys, keys.string() + ".copy");
         std::filesystem::create_directory(keys);
       },
       [&] {
         // Both the empty folder and the used copy are dropped before the original store returns
         // to its path.
         std::filesystem::remove_all(keys);
         std::filesystem::remove_all(keys.string() + ".copy");
         std::filesystem::rename(savedKeys, keys);
       },
       false},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    // Gives the adapter a remembered container to be wrong about; a change made before any
    // signature would test only the first lookup.
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(proc->Sign(FData, cert, true).empty());
    // No wait follows: the very next signature has to notice the change.
    change.Make();
    if (change.KeyStaysFound) {
      EXPECT_FALSE(proc->Sign(FData, cert, true).empty());
    } else {
      try {
        proc->Sign(FData, cert, true);
        ADD_FAILURE() << "signed with a key the container no longer holds";
      } catch (const ECryptoProvException& e) {
        EXPECT_NE(e.Message().find("Закрытый ключ сертификата не найден"), std::string::npos) << e.Message();
      }
    }
    change.Undo();
    // A failed lookup must not be remembered either. This also confirms that the next case starts
    // from a working key.
    EXPECT_FALSE(proc->Sign(FData, cert, true).empty());
  }
}

TEST_F(TSignProcTest, ProviderRemadeWhenCspFormatOrFlagsChangeOnly) {
  PCryptoSignProc proc = NewSignProc();
  proc->set_HashAlgId(kGost2012);
  // Counts providers made since the test began; starts_with gives a bool, which adds 0 or 1.
  auto creations = [this] {
    int count = 0;
    for (const auto& line : FRecord.Lines()) count += line.starts_with("CreateProvider ");
    return count;
  };
  proc->Sign(FData, Cert("user2012.pem"), true);  // ViPNet: Infotecs
  proc->set_Format(kSignFormatPlain);            // same value: kept
  // Needed for the 2001 key below. A new hash alone does not call for a new provider, as it is
  // sent as a parameter with each signature.
  proc->set_HashAlgId(kGost94);
  proc->Sign(FData, Cert("user2001.pem"), true);  // CryptoPro: a new provider
  EXPECT_EQ(creations(), 2);
  proc->Sign(FData, Cert("user2001.pem"), true);
  EXPECT_EQ(creations(), 2);
  // The flags go from 0 to 2 while certificate and hash stay the same, so the third creation is
  // due to the flags alone.
  proc->set_Flags(kSignFlagIncludeCertificate);
  proc->Sign(FData, Cert("user2001.pem"), true);
  EXPECT_EQ(creations(), 3);
  const auto lines = FRecord.Lines();
  EXPECT_EQ(lines[0], std::string("CreateProvider ") + kInfotecsCsp + " 102");
  // One Infotecs provider and two CryptoPro ones, before and after the flag change, make up the
  // three.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       std::string("CreateProvider ") + kCryptoProCsp + " 102"),
            2);
}

TEST_F(TSignProcTest, KeyRequestsVerifyAndCarryTheSubjectAndUsage) {
  const PCryptoCertProc proc = NewCertProc();
  // Read before any key is asked for: making the processor already opens the provider and sends
  // all eight calls.
  const auto lines = FRecord.Lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
            (std::vector<std::string>{std::string("CreateProvider ") + kCryptoProCsp + " 102",
                                      "SetParam PROVIDER_TYPE=75", "SetParam THREAD_COUNT=1",
                                      "SetParam HASH_ALG_ID=1.2.643.2.2.9", "SetParam ENCRYPT_ALG_ID=1.2.643.2.2.9",
                                      "SetParam CHECK_CERT_CHAIN=0", "SetParam CHECK_CHAIN_REVOCATION=0",
                                      "SetParam CHECK_PROVIDER=0"}));
  TCryptoCertRequest request;
  // Names and values are matched by position, so the two lists must stay equally long and in step.
  // The quotation marks in the organisation's name test escaping, and the two usage identifiers
  // are separated by ";".
  ASSERT_TRUE(proc->GenerateKeys("REQ-1", {"CN", "O", "1.2.643.3.131.1.1", "OGRN", "SN", "G"},
                                 {"Сидоров С.С.", "ООО \"Лютик\"", "007701234567", "1027700132195", "Сидоров",
                                  "Семён"},
                                 6, "1.3.6.1.5.5.7.3.2;1.3.6.1.5.5.7.3.4", true, request));
  EXPECT_EQ(request.Id, "REQ-1");
  // Data is the Base64 body in several lines without the PEM header and footer, which is why the
  // test adds them before calling openssl.
  EXPECT_NE(request.Data.find("\r\n"), std::string::npos);
  const auto container = KeyContainerPath(request.KeyContainer);
  struct stat info {};
  ASSERT_EQ(stat(container.c_str(), &info), 0);
  // The mask keeps only the permission bits: the container folder must be open to its owner and to
  // nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(container / "key.pem"));

  const std::string req = Put("req.pem", ToBytes("-----BEGIN CERTIFICATE REQUEST-----\n" + request.Data +
                                                 "\n-----END CERTIFICATE REQUEST-----\n"));
  std::string output;
  // -esc_msb turns off the escaping of non-ASCII bytes, so the Cyrillic subject can be compared as
  // plain text.
  ASSERT_EQ(test::RunShell("openssl req -engine gost -verify -noout -text -nameopt RFC2253,-esc_msb -in " + req,
                           &output),
            0)
      << output;
  EXPECT_NE(output.find("verify OK"), std::string::npos) << output;
  // RFC 2253 order: the last attribute first.
  EXPECT_NE(output.find("Subject: GN=Семён,SN=Сидоров,OGRN=1027700132195,INN=007701234567,O=ООО \\\"Лютик\\\","
                        "CN=Сидоров С.С."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("TLS Web Client Authentication, E-mail Protection"), std::string::npos) << output;
  // GOST R 34.10-2012 by default, whatever hash the processor was set up with.
  EXPECT_NE(output.find("Public Key Algorithm: GOST R 34.10-2012 with 256 bit modulus"), std::string::npos) << output;

  // For an existing certificate: its subject, a fresh container.
  TCryptoCertRequest again;
  ASSERT_TRUE(proc->ReGenerateKeys(ReadBytes(ProvisionedFolder() / "user2012.pem"), false, again));
  // Re-keying must not write into a container already in use, or the earlier key would be lost.
  EXPECT_NE(again.KeyContainer, request.KeyContainer);
  const std::string req2 = Put("req2.pem", ToBytes("-----BEGIN CERTIFICATE REQUEST-----\n" + again.Data +
                                                   "\n-----END CERTIFICATE REQUEST-----\n"));
  ASSERT_EQ(test::RunShell("openssl req -engine gost -verify -noout -subject -nameopt RFC2253,-esc_msb -in " + req2,
                           &output),
            0)
      << output;
  EXPECT_NE(output.find("CN=Иванов Иван Иванович"), std::string::npos) << output;
}

// A test-only view of the adapter's provider: its key export operation.
class TExportingAdapter : public TTivCryptoAdapter {
 public:
  // Opens the CryptoPro provider at once, because ExportKey goes straight to CallProvider.
  TExportingAdapter() : TTivCryptoAdapter(NewCryptoLibrary()) { OpenProvider(kCryptoProCsp, 75, 0); }
  std::string ExportKey(const std::string& container) {
    std::string pem;
    // Kept in a variable because the provider is handed a pointer into it, which must stay valid
    // for the whole call.
    const std::u16string name = platform::Utf8ToUtf16(container);
    CallProvider([&](IOrvCryptoProvider* provider, ICallContext* context) {
      char16_t* text = nullptr;
      provider->ExportKey(context, name.c_str(), &text);
      // The text is read only if the context holds no error. On a refusal `pem` stays empty, and
      // the tests expect CallProvider to end in ECryptoProvException.
      if (!context->WasError() && text != nullptr) pem = platform::Utf16ToUtf8(text);
    });
    return pem;
  }
};

class TKeyRequestTest : public TSignProcTest {
 protected:
  // The request as a PEM file of the test's folder (quoted path).
  std::string RequestFile(const std::string& name, const TCryptoCertRequest& request) {
    return Put(name, ToBytes("-----BEGIN CERTIFICATE REQUEST-----\n" + request.Data +
                             "\n-----END CERTIFICATE REQUEST-----\n"));
  }
  // `openssl req -verify -text` of the request; fails the test unless it verifies.
  std::string VerifiedRequestText(const std::string& file) {
    std::string output;
    EXPECT_EQ(test::RunShell("openssl req -engine gost -verify -noout -text -nameopt RFC2253,-esc_msb -in " + file, &output), 0) << output;
    EXPECT_NE(output.find("verify OK"), std::string::npos) << output;
    return output;
  }
  // A certificate for the request, issued by the test CA (PEM bytes).
  TBytes Issue(const std::string& requestFile, const std::string& serial) {
    // The serial number is part of the file name, so certificates issued within one test do not
    // overwrite each other.
    const std::string out = (FDir / ("issued-" + serial + ".pem")).string();
    // The serial is read as hexadecimal: "7256" becomes 0x7256. The digest named here is for the
    // CA's own signature and stays at 256 bits even when the request holds a 512-bit key.
    ExpectShellOk("openssl x509 -engine gost -req -in " + requestFile + " -CA " + Path("ca.pem") + " -CAkey " +
                  Path("ca.key") + " -md_gost12_256 -days 30 -set_serial 0x" + serial + " -out '" + out + "'");
    return ReadBytes(out);
  }
};

TEST_F(TKeyRequestTest, NewKeysAreGost2012OfTheAskedLengthAndReKeyingKeepsTheCertificatesAlgorithm) {
  struct TCase {
    std::int32_t Bits;
    bool Exportable;
    const char* KeyAlgorithm;
    const char* SignatureAlgorithm;
    const char* HashAlgId;
  };
  const TCase cases[] = {
      {256, true, "GOST R 34.10-2012 with 256 bit modulus", "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)",
       "1.2.643.7.1.1.2.2"},
      {512, false, "GOST R 34.10-2012 with 512 bit modulus", "GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)",
       "1.2.643.7.1.1.2.3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bits);
    const PCryptoCertProc proc = NewCertProc();
    // 256 is the default, checked before the case sets its own length.
    EXPECT_EQ(proc->get_KeyLength(), 256);
    proc->set_KeyLength(c.Bits);
    TCryptoCertRequest request;
    ASSERT_TRUE(proc->GenerateKeys("", {"CN"}, {"Ключ " + std::to_string(c.Bits)}, 1, "", c.Exportable, request));
    const std::string requestFile = RequestFile("req.pem", request);
    const std::string text = VerifiedRequestText(requestFile);
    EXPECT_NE(text.find(std::string("Public Key Algorithm: ") + c.KeyAlgorithm), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.SignatureAlgorithm), std::string::npos) << text;

    // Issued, the certificate signs with the new key (wrapped or not) ...
    const TBytes issued = Issue(requestFile, "7" + std::to_string(c.Bits));
    const PCryptoSignProc signer = NewSignProc();
    signer->set_Format(kSignFormatPkcs7);
    // The hash has to match the key: the identifier ending in 2.2 goes with 256 bits, the one
    // ending in 2.3 with 512.
    signer->set_HashAlgId(c.HashAlgId);
    VerifyCms(signer->Sign(FData, CreateCertificateInfo(issued), true), FData, "-nointern -certfile " +
                                                                                Put("issued.pem", issued));

    // ... and re-keying it makes a key of its algorithm and length, also with a
    // processor set to the other length.
    const PCryptoCertProc other = NewCertProc();
    // For the 256-bit case this processor is set to 512 and has just made such a key when it
    // re-keys the certificate. The result must still be 256 bits, so the certificate decides and
    // not the processor or its last key.
    other->set_KeyLength(c.Bits == 256 ? 512 : 256);
    TCryptoCertRequest otherLength;
    ASSERT_TRUE(other->GenerateKeys("", {"CN"}, {"x"}, 1, "", true, otherLength));  // the provider now has the other
    TCryptoCertRequest again;
    ASSERT_TRUE(other->ReGenerateKeys(issued, true, again));
    const std::string againText = VerifiedRequestText(RequestFile("again.pem", again));
    EXPECT_NE(againText.find(std::string("Public Key Algorithm: ") + c.KeyAlgorithm), std::string::npos) << againText;
    EXPECT_NE(againText.find(std::string("Signature Algorithm: ") + c.SignatureAlgorithm), std::string::npos)
        << againText;
    EXPECT_NE(againText.find("CN=Ключ " + std::to_string(c.Bits)), std::string::npos) << againText;
  }
  // A GOST R 34.10-2001 certificate is re-keyed in its own algorithm.
  TCryptoCertRequest old;
  ASSERT_TRUE(NewCertProc()->ReGenerateKeys(ReadBytes(ProvisionedFolder() / "user2001.pem"), true, old));
  EXPECT_NE(VerifiedRequestText(RequestFile("old.pem", old)).find("Public Key Algorithm: GOST R 34.10-2001"),
            std::string::npos);

  const PCryptoCertProc proc = NewCertProc();
  for (const std::int32_t bad : {0, 128, 1024}) EXPECT_THROW(proc->set_KeyLength(bad), Exception);
  // A refused length must leave the old value in place: still 256 after 0, 128 and 1024 were
  // turned down.
  EXPECT_EQ(proc->get_KeyLength(), 256);
}

TEST_F(TKeyRequestTest, KeysAskedNonExportableAreStoredWrappedAndTheAdapterRefusesToExportThem) {
  const PCryptoCertProc proc = NewCertProc();
  // One provider serves all the exports below, so it has to find containers that `proc` creates
  // after it was opened.
  TExportingAdapter adapter;
  for (const bool exportable : {true, false}) {
    SCOPED_TRACE(exportable);
    TCryptoCertRequest request;
    ASSERT_TRUE(proc->GenerateKeys("", {"CN"}, {"Экспорт"}, 1, "", exportable, request));
    const auto keyFile = KeyContainerPath(request.KeyContainer) / "key.pem";
    std::string output;
    // The key file opens without a pass phrase only when the key is exportable.
    EXPECT_EQ(test::RunShell("openssl pkey -engine gost -passin pass: -noout -in '" + keyFile.string() + "'", &output) ==
                  0,
              exportable)
        << output;
    if (exportable) {
      // The exported key is the request's key.
      const std::string pem = adapter.ExportKey(request.KeyContainer);
      const std::string keyCopy = Put("exported.pem", ToBytes(pem));
      std::string fromKey;
      std::string fromRequest;
      // The private key cannot be compared with a request directly, so the public key is derived
      // from each side and the two texts are compared.
      ASSERT_EQ(test::RunShell("openssl pkey -engine gost -pubout -in " + keyCopy, &fromKey), 0) << fromKey;
      ASSERT_EQ(test::RunShell("openssl req -engine gost -pubkey -noout -in " + RequestFile("r.pem", request),
                               &fromRequest),
                0);
      EXPECT_NE(fromKey.find("BEGIN PUBLIC KEY"), std::string::npos);
      // Compared from "-----BEGIN" on, which drops anything openssl prints ahead of the key.
      EXPECT_NE(fromRequest.find(fromKey.substr(fromKey.find("-----BEGIN"))), std::string::npos) << fromRequest;
    } else {
      // Refused, also when the container's marker is changed to say otherwise.
      test::WriteBytes(KeyContainerPath(request.KeyContainer) / "exportable", ToBytes("1\n"));
      try {
        adapter.ExportKey(request.KeyContainer);
        FAIL() << "exported";
      } catch (const ECryptoProvException& e) {
        EXPECT_EQ(e.ErrorCode(), 0x8009000Bu);
        // Compared in full: the operation's heading, a CRLF and the adapter's reason, so this is
        // known to be the non-exportable refusal and not another failure.
        EXPECT_EQ(e.Message(), "Ошибка криптографии. Экспорт ключа\r\nКлюч создан неэкспортируемым");
      }
    }
  }
  EXPECT_THROW(adapter.ExportKey("no-such-container"), ECryptoProvException);
  // "../keys" leads from the key store back to the store itself, a folder that exists, so the
  // refusal is not simply that of a missing path.
  EXPECT_THROW(adapter.ExportKey("../keys"), ECryptoProvException);
}

TEST_F(TSignProcTest, KeyRequestErrors) {
  const PCryptoCertProc proc = NewCertProc();
  TCryptoCertRequest request;
  try {
    // The last part of the identifier is not a number; the rest of the request is in order, so the
    // error can only be about the usage.
    proc->GenerateKeys("", {"CN"}, {"X"}, 1, "1.3.6.bad", false, request);
    FAIL();
  } catch (const ECryptoProvException& e) {
    EXPECT_EQ(e.ErrorCode(), 0x80070057u);
    EXPECT_TRUE(e.Message().ends_with("\r\nОбъектный идентификатор указанной области использования имеет неверный формат"))
        << e.Message();
  }
  // A certificate the adapter never learned cannot be found by the adapter itself,
  // but ReGenerateKeys hands it over first; bytes that are no certificate fail here.
  EXPECT_THROW(proc->ReGenerateKeys(ToBytes("junk"), false, request), EOSError);

  // A new, empty folder: with the registry pointed at it no crypto provider is listed as
  // installed.
  test::TTempDir registry;
  // Declared after the folder and so destroyed before it. It stays in force to the end of the
  // test, so the checks that need a provider come first.
  const test::TScopedEnv noCsp("OLM_REGISTRY_DIR", registry.Path().string());
  try {
    // Fails while the processor is being made, before any key is asked for, and is caught as the
    // general Exception.
    NewCertProc();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Необходимый криптопровайдер не установлен");
  }
}

}  // namespace
}  // namespace olm
