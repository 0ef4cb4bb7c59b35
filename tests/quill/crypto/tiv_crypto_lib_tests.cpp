// The service's side of the adapter library: call-context rules, loading and
// unloading the library, provider reuse, and the CSP detection over the hive.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/registry.h"
#include "quill/crypto/tiv_crypto_lib.h"
#include "tests/quill/crypto/crypto_test_support.h"

namespace olm {
namespace {

using platform::TComPtr;

// These tests drive the crypto classes at three levels: a bare call context, the library object
// that loads the adapter, and the adapter object that keeps a provider on top of it. Errors are
// gathered in the context and become exceptions only when it is checked, so the tests compare
// exact codes and texts. Where the adapter library is really called, TAdapterRecord holds the
// calls it received, in order, and that list is the main evidence. Provider detection reads a
// registry folder chosen by an environment variable, so each hive must be set up before the code
// that searches it runs.
struct TErrorCase {
  std::uint32_t Code;
  const char16_t* Text;
  std::uint32_t ExpectedCode;
  std::string ExpectedText;
};

TEST(CallContextTest, SetErrorRules) {
  // Each row is one rule of SetError. Code 0 is raised to the general code, and the general code
  // gets the certification-path suffix even on an empty text. The invalid-argument code has its
  // text replaced only for the extension failure: the same code with another text, or another code
  // naming InitializeFromValue, passes unchanged. A lone LF, a lone CR and a CR LF each end up as
  // one CR LF, and a null text reads as empty.
  const TErrorCase cases[] = {
      {0, u"Нет ключа", kCryptoErrorGeneral, "Нет ключа или ошибка в пути сертификации"},
      {kCryptoErrorGeneral, u"", kCryptoErrorGeneral, " или ошибка в пути сертификации"},
      {0x80070057, u"CX509Extension::InitializeFromValue: bad", 0x80070057,
       "Объектный идентификатор указанной области использования имеет неверный формат"},
      {0x80070057, u"другая ошибка", 0x80070057, "другая ошибка"},
      {0x80090008, u"InitializeFromValue", 0x80090008, "InitializeFromValue"},
      {0x80090016, u"a\nb\rc\r\nd", 0x80090016, "a\r\nb\r\nc\r\nd"},
      {0x80090016, nullptr, 0x80090016, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ExpectedText);
    const auto context = TComPtr<TCallContext>::Attach(new TCallContext());
    EXPECT_EQ(context->WasError(), 0);
    context->SetOperation(u"Подпись");
    context->SetError(c.Code, c.Text);
    // The flag is 0 or -1, so a comparison with 1 would miss an error.
    EXPECT_EQ(context->WasError(), -1);
    try {
      context->CheckError();
      // ADD_FAILURE does not leave the test, so the remaining rows are still checked.
      ADD_FAILURE() << "no exception";
    } catch (const ECryptoProvException& e) {
      EXPECT_EQ(e.ErrorCode(), c.ExpectedCode);
      EXPECT_EQ(e.Message(), "Ошибка криптографии. Подпись\r\n" + c.ExpectedText);
    }
  }
}

TEST(CallContextTest, AbortKeepsTheTextAndOperationIsReadWhenRaising) {
  const auto context = TComPtr<TCallContext>::Attach(new TCallContext());
  EXPECT_NO_THROW(context->CheckError());
  // A named array, because the next lines compare addresses: SetOperation returns the very pointer
  // it was given before, or null the first time.
  static const char16_t kFirst[] = u"Первая";
  EXPECT_EQ(context->SetOperation(kFirst), nullptr);
  EXPECT_EQ(context->SetOperation(u"Вторая"), kFirst);
  context->SetError(0x80090016, u"текст");
  // The abort replaces the code 0x80090016 with the cancel code but leaves the text set just
  // above.
  context->SetAbortError();
  EXPECT_TRUE(context->IsAbortError());
  try {
    context->CheckError();
    FAIL();
  } catch (const ECryptoProvException& e) {
    EXPECT_EQ(e.ErrorCode(), kCryptoErrorCancel);
    EXPECT_EQ(e.Message(), "Ошибка криптографии. Вторая\r\nтекст");
  }
  const auto fresh = TComPtr<TCallContext>::Attach(new TCallContext());
  // An abort alone counts as an error, though SetError was never called on this context.
  fresh->SetAbortError();
  EXPECT_THROW(fresh->CheckError(), ECryptoProvException);
  try {
    fresh->CheckError();
  } catch (const ECryptoProvException& e) {
    EXPECT_EQ(e.Message(), "Ошибка криптографии. \r\n");  // no operation, no text
  }
}

TEST(CallContextTest, AllocHandsOutZeroedBlocksOwnedByTheContext) {
  const auto context = TComPtr<TCallContext>::Attach(new TCallContext());
  EXPECT_EQ(context->Alloc(0, 16), nullptr);
  // Three items of four bytes: the 12 bytes that are checked for zero and then overwritten below.
  auto* first = static_cast<std::uint8_t*>(context->Alloc(3, 4));
  auto* second = static_cast<std::uint8_t*>(context->Alloc(1, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(first[i], 0);
  std::memset(first, 0xFF, 12);  // the whole block is ours (ASan checks the size)
  // The product is exactly 2^32, which would wrap to 0 in 32 bits; the answer must be null, not a
  // block too small for the request.
  EXPECT_EQ(context->Alloc(0x10000, 0x10000), nullptr);  // over 4 GiB
}

// A page that calls Sign on a machine without the adapter library is told so in the
// words of the other cryptography errors, naming the file; the system's code stays
// for "ErrorCode", and the message has no line break but the one CR LF that the
// answer turns into a line feed (a stray CR once ended up in the page's text).
TEST(CryptoLibraryTest, LibraryThatCannotBeHadIsAnOsErrorNamingTheFile) {
  test::TTempDir notElf;
  test::WriteFile(notElf / kCryptoLibraryFileName, "MZ: not a library of this system\n");
  struct TCase {
    std::filesystem::path Folder;
    int Code;
    std::string Problem;  // the second line; the file's path follows
  };
  // The rows fail at successive stages: no file at the path, a file the loader rejects, and a
  // library that loads but lacks an export. Each stage has its own errno value and wording.
  const TCase cases[] = {
      {"/nonexistent-olm", ENOENT, "Файл библиотеки не найден: "},
      {notElf.Path(), ENOEXEC, "Библиотека не загружается: "},
      {OLM_NO_EXPORT_ADAPTER_DIR, ENOSYS, "В библиотеке "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder.string());
    const std::string file = std::filesystem::absolute(c.Folder / kCryptoLibraryFileName).string();
    try {
      TTivCryptoLibrary library(c.Folder);
      ADD_FAILURE() << "loaded";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code);
      const std::string head = "Ошибка криптографии. Загрузка библиотеки адаптера\r\n" + c.Problem + file;
      EXPECT_TRUE(e.Message().starts_with(head)) << e.Message();
      // The first CR must be the start of the first CR LF, and the next check finds no further CR.
      // Together they allow one CR only.
      EXPECT_EQ(e.Message().find('\r'), e.Message().find("\r\n")) << e.Message();
      EXPECT_EQ(e.Message().find('\r', e.Message().find('\r') + 1), std::string::npos) << e.Message();
    }
    // This matters most for the missing export, where the file had been loaded before the failure
    // and must be unloaded again.
    EXPECT_FALSE(platform::TDynamicLibrary::IsLoaded(file));
  }
}

TEST(CryptoLibraryTest, ReleaseLibraryRunsBeforeTheLastUnload) {
  // Declared outside the block, so that it can still be read after both library objects are gone.
  const test::TAdapterRecord record;
  const auto path = platform::ProgramFolder() / kCryptoLibraryFileName;
  {
    auto first = NewCryptoLibrary();
    auto second = NewCryptoLibrary();
    TComPtr<IOrvCryptoProvider> provider;
    const auto callback = TComPtr<ICryptoCallback>::Attach(new TCryptoCallback());
    first->CreateProvider(kCryptoProCsp, kSignFormatCades, provider, callback.Get());
    EXPECT_TRUE(provider);
    // The provider's code lives in the library, so it is released before the library object that
    // created it.
    provider.Reset();
    first.reset();
    EXPECT_TRUE(platform::TDynamicLibrary::IsLoaded(path));  // the second keeps it
    // ReleaseLibrary is called for each library object, not just the last: one line is here
    // already while the second object keeps the file loaded.
    EXPECT_EQ(record.Lines(), (std::vector<std::string>{std::string("CreateProvider ") + kCryptoProCsp +
                                                            " 1073741926",
                                                        "ReleaseLibrary"}));
  }
  // Leaving the block destroyed the second object, which added the third line. The library could
  // record that call only while it was still loaded.
  EXPECT_EQ(record.Lines().back(), "ReleaseLibrary");
  EXPECT_EQ(record.Lines().size(), 3u);
  EXPECT_FALSE(platform::TDynamicLibrary::IsLoaded(path));
}

// Registers CSPs in the HKLM hive of a private registry folder.
class TProviderHive {
 public:
  explicit TProviderHive(const std::vector<std::pair<std::string, int>>& providers)
      : FEnv("OLM_REGISTRY_DIR", FDir.Path().string()) {
    // The initializers have already set the variable, so this registry writes to the private
    // folder.
    platform::TRegistry registry;
    registry.SetRootKey(platform::TRootKey::LocalMachine);
    for (const auto& [name, type] : providers) {
      // The leading backslash starts the path at the root key. The same registry object is reused
      // in each round, and a relative path would depend on the key opened before.
      registry.OpenKey(std::string("\\") + kProviderKey + "\\" + name, true);
      // A negative type creates the key without a "Type" value; zero would be written as a real
      // type.
      if (type >= 0) registry.WriteInteger("Type", type);
    }
  }

 private:
  // Must stay declared before FEnv, whose initializer uses this folder's path; it is also
  // destroyed after FEnv.
  test::TTempDir FDir;
  test::TScopedEnv FEnv;
};

TEST(ProviderDetectionTest, WalksTheProviderKeyInOrderAndMatchesNamesExactly) {
  std::string name;
  std::int32_t type = 0;
  {
    const TProviderHive hive({});
    EXPECT_FALSE(FindInstalledProvider({kCryptoProCsp}, name, type));  // no provider key
    EXPECT_FALSE(HasSupportedProvider());
  }
  {
    const TProviderHive hive({{"Microsoft Base Cryptographic Provider v1.0", 1},
                              {kInfotecsCsp, 2},
                              {kCryptoProCsp, 75}});
    EXPECT_TRUE(HasSupportedProvider());
    // Key order, not list order, decides.
    ASSERT_TRUE(FindInstalledProvider({kInfotecsCsp, kCryptoProCsp}, name, type));
    // This provider was registered last and is also last in the list asked for, yet it is found
    // first.
    EXPECT_EQ(name, kCryptoProCsp);
    EXPECT_EQ(type, 75);
    ASSERT_TRUE(FindInstalledProvider({kInfotecsCsp}, name, type));
    EXPECT_EQ(type, 2);
    EXPECT_FALSE(FindInstalledProvider({"GOST R 34.10-2001 eToken CSP"}, name, type));
  }
  {
    const TProviderHive hive({{"crypto-pro gost r 34.10-2001 cryptographic service provider", 75}});
    EXPECT_FALSE(HasSupportedProvider());  // differs only in letter case
  }
  {
    // The first key is not one of the names asked for, but its missing type still stops the search
    // before the key that would match.
    const TProviderHive hive({{"A provider without type", -1}, {kInfotecsCsp, 2}});
    EXPECT_FALSE(FindInstalledProvider({kInfotecsCsp}, name, type));  // the walk ends there
  }
}

TEST(ProviderDetectionTest, ProviderNameForCertFollowsTheIssuersSigningTool) {
  const auto info = CreateCertificateInfo(test::ReadBytes(test::ProvisionedFolder() / "user2012.pem"));
  EXPECT_EQ(ProviderNameForCert(info), kInfotecsCsp);  // "ViPNet CSP 4.4"
  EXPECT_EQ(ProviderNameForCert(CreateCertificateInfo(test::ReadBytes(test::ProvisionedFolder() / "user2001.pem"))),
            kCryptoProCsp);
  // An empty tool name falls back to kCryptoProCsp. The attribute is changed on the same object,
  // so the choice is made from its current value at each call.
  info->SetAttr("ISSUER_SIGNTOOL", "");
  EXPECT_EQ(ProviderNameForCert(info), kCryptoProCsp);
  // The match ignores letter case and may sit anywhere in the text.
  info->SetAttr("ISSUER_SIGNTOOL", "средство vipnet");
  EXPECT_EQ(ProviderNameForCert(info), kInfotecsCsp);
}

// Exposes the base's provider handling.
class TTestAdapter : public TTivCryptoAdapter {
 public:
  using TTivCryptoAdapter::TTivCryptoAdapter;
  using TTivCryptoAdapter::CallProvider;
};

TEST(CryptoAdapterTest, OneProviderPerNameAndItsParametersOnCreation) {
  const TProviderHive hive({{kInfotecsCsp, 2}});
  const test::TAdapterRecord record;
  TTestAdapter adapter(NewCryptoLibrary());
  // Type 0 leaves the type to the hive, which gives the 2 seen in the record.
  adapter.OpenProvider(kInfotecsCsp, 0, 0);
  IOrvCryptoProvider* const first = adapter.Provider();
  adapter.OpenProvider(kInfotecsCsp, 0, 0);
  // The repeated call with the same arguments keeps the object and adds no lines to the record.
  EXPECT_EQ(adapter.Provider(), first);
  adapter.OpenProvider(kCryptoProCsp, 0, 0);  // not registered: no type
  // Coming back to the first name creates a provider again, and the explicit 80 goes over instead
  // of the hive's 2.
  adapter.OpenProvider(kInfotecsCsp, 80, 0);
  EXPECT_EQ(record.Lines(), (std::vector<std::string>{
                                std::string("CreateProvider ") + kInfotecsCsp + " 102",
                                "SetParam PROVIDER_TYPE=2",
                                "SetParam THREAD_COUNT=1",
                                std::string("CreateProvider ") + kCryptoProCsp + " 102",
                                "SetParam THREAD_COUNT=1",
                                std::string("CreateProvider ") + kInfotecsCsp + " 102",
                                "SetParam PROVIDER_TYPE=80",
                                "SetParam THREAD_COUNT=1",
                            }));
  EXPECT_EQ(adapter.ProviderName(), kInfotecsCsp);
}

TEST(CryptoAdapterTest, ErrorsOfTheLibraryAndCancelsSurfaceAsExceptions) {
  TTestAdapter adapter(NewCryptoLibrary());
  EXPECT_THROW(adapter.SetParam("A", "B"), Exception);  // no provider yet
  adapter.OpenProvider(kCryptoProCsp, 75, 0);
  try {
    // The library reports the failure through the context, and CallProvider turns it into the
    // exception with the library's own code and text.
    adapter.CallProvider([](IOrvCryptoProvider* provider, ICallContext* context) { provider->Operation9(context); });
    FAIL();
  } catch (const ECryptoProvException& e) {
    EXPECT_EQ(e.ErrorCode(), 0x80004001u);
    EXPECT_EQ(e.Message(), "Ошибка криптографии. Неподдерживаемая операция\r\nОперация 9 не поддерживается");
  }
  // Set only after OpenProvider, which itself sends parameters and would otherwise be cancelled
  // before the call under test.
  const test::TScopedEnv cancel("OLM_CRYPTOADAPTER_CANCEL", "SetParam");
  try {
    adapter.SetParam("HASH_ALG_ID", "1.2.643.2.2.9");
    FAIL();
  } catch (const ECryptoProvException& e) {
    EXPECT_EQ(e.ErrorCode(), kCryptoErrorCancel);
    EXPECT_EQ(e.Message(), "Ошибка криптографии. Установка параметра\r\n");
  }
}

TEST(CryptoAdapterTest, EnsureCertificateHandsOverUnknownCertificatesOnce) {
  const test::TAdapterRecord record;
  TTestAdapter adapter(NewCryptoLibrary());
  adapter.OpenProvider(kCryptoProCsp, 75, 0);
  // Drops the lines of OpenProvider, so the comparison below sees the certificate calls alone.
  record.Clear();
  const TBytes pem = test::ReadBytes(test::ProvisionedFolder() / "user2012.pem");
  std::u16string issuer;
  std::u16string serial;
  adapter.EnsureCertificate(pem, issuer, serial);
  EXPECT_EQ(issuer, u"C=RU, O=Тестовый УЦ, CN=Olm Test CA");
  EXPECT_EQ(serial, u"0A0201");
  // The second call only asks: the library now knows the serial number, so no AddCertificate
  // follows.
  adapter.EnsureCertificate(pem, issuer, serial);
  // The bytes go over as received (PEM here), with 0, all bits set and an empty text.
  EXPECT_EQ(record.Lines(), (std::vector<std::string>{"IsCertificateKnown 0A0201",
                                                      "AddCertificate 0A0201 " + std::to_string(pem.size()) +
                                                          " 0 4294967295 ''",
                                                      "IsCertificateKnown 0A0201"}));
  // Bytes that are no certificate raise an error instead of being handed over.
  EXPECT_THROW(adapter.EnsureCertificate(ToBytes("junk"), issuer, serial), EOSError);
}

}  // namespace
}  // namespace olm
