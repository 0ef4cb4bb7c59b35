// The CORBA transport over a fake server-interface library: the references it
// builds from the connection file, the library look-up, the order of the calls
// of Connect (with and without SSL), and the task calls with their framing and
// failure codes.

#include "updater/server/corba/corba_intf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/boot_log.h"
#include "common/errors.h"
#include "platform/dynamic_library.h"
#include "tests/support/temp_dir.h"
#include "updater/server/corba/com_error.h"
#include "updater/server/nserver.h"
#include "updater/server/connection/payload.h"

namespace olm {
namespace {

namespace fs = std::filesystem;

// The build must define the macro as the folder that holds fake_corelink.dll; the tests copy the
// library from there and load the copy.
const fs::path kComLibs = OLM_TEST_COM_LIBS;

// A connection file of `text` in `dir`, read back.
TIniFile IniFile(const test::TTempDir& dir, const std::string& text) {
  // The same name is written on each call, so a later case overwrites the file of the one before
  // it.
  test::WriteFile(dir / "Olm2Clnt.ini", text);
  return TIniFile((dir / "Olm2Clnt.ini").string());
}

// Ref("h1:2809", "SessionProvider") gives "corbaloc:iiop:1.2@h1:2809/SessionProvider".
std::string Ref(const std::string& address, const std::string& object) {
  return "corbaloc:iiop:1.2@" + address + "/" + object;
}

// Errors are written to the boot log of the test's private folder.
class CorbaIntfSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLogFolder(); }
};

TEST_F(CorbaIntfSettingsTest, ReferencesFromTheConnectionFile) {
  struct TCase {
    const char* Name;
    const char* Corba;  // the lines of section CORBA
    std::string Session, DataSet, Engine;
  };
  // Server is split at ';' and each address yields one reference per service, joined again with
  // ';'. An explicit key replaces the derived references of its own service and leaves the other
  // two alone. With the three keys given, Server is not needed.
  const std::vector<TCase> cases = {
      {"TwoAddresses", "Server=h1:2809;h2:2810",
       Ref("h1:2809", "SessionProvider") + ";" + Ref("h2:2810", "SessionProvider"),
       Ref("h1:2809", "DataSetProvider") + ";" + Ref("h2:2810", "DataSetProvider"),
       Ref("h1:2809", "TransactEngine") + ";" + Ref("h2:2810", "TransactEngine")},
      {"ExplicitReferenceKept", "Server=h1:1\nTransactEngine=corbaloc:iiop:1.2@other:9/Engine",
       Ref("h1:1", "SessionProvider"), Ref("h1:1", "DataSetProvider"), "corbaloc:iiop:1.2@other:9/Engine"},
      {"AllExplicit", "SessionProvider=s\nDataSetProvider=d\nTransactEngine=t", "s", "d", "t"},
  };
  const test::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCorbaIntf intf(IniFile(dir, std::string("[CORBA]\n") + c.Corba + "\n"));
    EXPECT_EQ(intf.SessionProviderLocation(), c.Session);
    EXPECT_EQ(intf.DataSetProviderLocation(), c.DataSet);
    EXPECT_EQ(intf.TransactEngineLocation(), c.Engine);
    EXPECT_FALSE(intf.UseSSL());
    EXPECT_EQ(intf.GetConnectionMode(), "CORBA");
  }
}

TEST_F(CorbaIntfSettingsTest, MissingReferencesNameTheFile) {
  const test::TTempDir dir;
  // One missing reference is enough to fail: the second case lacks just TransactEngine. An empty
  // Server counts as none. The error comes from the constructor, before a connection is tried.
  for (const char* corba : {"", "SessionProvider=s\nDataSetProvider=d", "Server=\nUseSSL=TRUE"}) {
    SCOPED_TRACE(corba);
    try {
      TCorbaIntf intf(IniFile(dir, std::string("[CORBA]\n") + corba + "\n"));
      ADD_FAILURE() << "nothing raised";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Msg(), "В ini-файле '" + (dir / "Olm2Clnt.ini").string() +
                                 "' не найдены параметры соединения к серверу");
    }
  }
}

TEST_F(CorbaIntfSettingsTest, SslKeysAndMergedParameters) {
  TConnectionParams params;
  for (const char* line : {"Server=h:1", "UseSSL=true", "SSLProvider=CoreLinkLib.SSLCertificateProvider"})
    params.Add(line);
  const TCorbaIntf intf(params, "x.ini");
  EXPECT_TRUE(intf.UseSSL());
  EXPECT_EQ(intf.SSLCertificateProviderName(), "CoreLinkLib.SSLCertificateProvider");
  // The setting is compared as text: "true" switched SSL on above, but "1" does not.
  params.SetValue("UseSSL", "1");
  EXPECT_FALSE(TCorbaIntf(params, "x.ini").UseSSL());
}

// ---------------------------------------------------------------------------

// A registry with the fake library, and access to its log and settings.
class CorbaIntfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogFolder();
    FLibraryFile = (FDir / "fake_corelink.dll").string();
    fs::copy_file(kComLibs / "fake_corelink.dll", FLibraryFile);
    FRegistry.RegisterLibrary(FLibraryFile);
    // A second handle on the file that the registry was given. The loader keeps one module per
    // file, so Set and TakeLog reach the same globals that the transport's calls change.
    FControl = std::make_unique<platform::TDynamicLibrary>(FLibraryFile);
    // The null name resets the fake's settings, and taking the log empties it, so a test sees just
    // its own calls.
    Set(nullptr, "");
    TakeLog();
  }
  void TearDown() override {
    Set(nullptr, "");
    // Locals of the test body are destroyed before TearDown runs, so a count above zero means that
    // a reference to one of the library's objects was not released.
    EXPECT_EQ(FControl->Function<int32_t()>("FakeCoreLinkLiveObjects")(), 0) << "objects left alive";
  }

  std::unique_ptr<TCorbaIntf> NewIntf(bool useSSL) {
    TCorbaConnectionSettings settings;
    settings.SessionProvider = "sp";
    settings.DataSetProvider = "ds";
    settings.TransactEngine = "te";
    settings.UseSSL = useSSL ? "TRUE" : "";
    // The provider is named even when SSL is off, so a log without SSL calls shows that the flag
    // decided, not a missing name.
    settings.SSLProvider = "corelinklib.sslcertificateprovider";
    return std::make_unique<TCorbaIntf>(settings, "Olm2Clnt.ini", TCorbaEnvironment{&FRegistry, FDir.Path()});
  }

  std::vector<std::string> TakeLog() {
    // The library hands over a buffer that the caller owns. It is copied into lines and then
    // released with TaskMemFree, the counterpart of the COM task allocator.
    char* text = FControl->Function<char*()>("FakeCoreLinkTakeLog")();
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p; ++p) {
      // A line is stored when its '\n' is reached, so text after the last break would be dropped.
      if (*p == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += *p;
      }
    }
    platform::TaskMemFree(text);
    return lines;
  }
  void Set(const char* name, const std::string& value) {
    // The value goes as pointer and length because a framed answer is binary and may contain zero
    // bytes.
    FControl->Function<void(const char*, const char*, int32_t)>("FakeCoreLinkSet")(
        name, value.data(), static_cast<int32_t>(value.size()));
  }

  // Declared first and so destroyed last: the folder must outlive the registry and the library
  // handle, which use a file inside it.
  test::TTempDir FDir;
  std::string FLibraryFile;
  TClassRegistry FRegistry;
  std::unique_ptr<platform::TDynamicLibrary> FControl;
};

// The tests compare the whole log, so the order counts as much as the calls: data set, engine,
// then session. The session service gets no retry count.
const std::vector<std::string> kBindServices = {
    "DataSet.SetLocation(ds)", "DataSet.SetTimeout(-1)", "DataSet.SetRetryCount(0)",
    "Engine.SetLocation(te)",  "Engine.SetTimeout(-1)",  "Engine.SetRetryCount(0)",
    "Session.SetLocation(sp)", "Session.SetTimeout(-1)",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(CorbaIntfTest, PasswordLoginWithSslSetsUpTheOrbInOrder) {
  const auto intf = NewIntf(true);
  intf->Connect("ivanov", false);
  // The ORB is initialized first, the four values are fetched from the certificate provider before
  // the SSL object is touched, and the services are bound once SSL is set up. Certificate, key and
  // password belong to the login given to Connect.
  EXPECT_EQ(TakeLog(), Concat({"ORB.Initialize(1)",
                               "SSLProvider.GetPrivateKey()",
                               "SSLProvider.GetPrivateKeyPassword()",
                               "SSLProvider.GetCACertificates()",
                               "SSLProvider.GetCertificate()",
                               "SSL.SetSSLMode(-1)",
                               "SSL.SetCertificate(cert:ivanov)",
                               "SSL.SetPrivateKey(key:ivanov)",
                               "SSL.SetPrivateKeyPassword(password:ivanov)",
                               "SSL.SetCACertificates(ca)"},
                              kBindServices));
  EXPECT_TRUE(intf->Connected());
  intf->Disconnect();
}

TEST_F(CorbaIntfTest, CertificateLoginAndPlainLoginNeverTouchSsl) {
  struct TCase {
    bool UseSSL;
    bool Certificate;
  };
  // These are three of the four combinations; the fourth, SSL with a password login, is the one
  // that sets up SSL in the test above.
  for (const TCase& c : {TCase{true, true}, TCase{false, false}, TCase{false, true}}) {
    SCOPED_TRACE(testing::Message() << "ssl " << c.UseSSL << " certificate " << c.Certificate);
    const auto intf = NewIntf(c.UseSSL);
    intf->Connect("ivanov", c.Certificate);
    EXPECT_EQ(TakeLog(), Concat({"ORB.Initialize(1)"}, kBindServices));
    intf->Disconnect();
    // Drops the calls made by Disconnect, so that the next combination starts with an empty log.
    TakeLog();
  }
}

TEST_F(CorbaIntfTest, SessionIdentifierPrepareCloseAndDisconnect) {
  const auto intf = NewIntf(false);
  intf->Connect("nobody", false);
  TakeLog();
  // 4294967301 is 2^32 + 5, so the log must show 5.
  intf->SetSessionID(4294967301);  // the services carry the low 32 bits
  intf->PrepareClose();
  intf->Disconnect();
  // The identifier is set on the three services and put back to 0 on each of them before the
  // objects go.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"Session.SetSessionID(5)", "Engine.SetSessionID(5)",
                                                 "DataSet.SetSessionID(5)", "Engine.SetRetryCount(0)",
                                                 "Session.SetSessionID(0)", "Engine.SetSessionID(0)",
                                                 "DataSet.SetSessionID(0)"}));
  EXPECT_FALSE(intf->Connected());
  // The transport object still exists here, so it is Disconnect, not the destructor, that released
  // the services.
  EXPECT_EQ(FControl->Function<int32_t()>("FakeCoreLinkLiveObjects")(), 0);
}

TEST_F(CorbaIntfTest, FailedConnectLeavesNothingAfterDisconnect) {
  // Engine.SetLocation is the fourth binding call: the data set service is already set up and the
  // session service is not. Disconnect must cope with that half-bound state, and the object count
  // in TearDown is the check.
  Set("fail:Engine.SetLocation", "fail");
  const auto intf = NewIntf(false);
  try {
    intf->Connect("nobody", false);
    ADD_FAILURE() << "nothing raised";
  } catch (const EOleSysError& error) {
    EXPECT_STREQ(error.what(), "fake failure of Engine.SetLocation");
  }
  intf->Disconnect();  // what the session does after a failed login
}

TEST_F(CorbaIntfTest, TaskCallsFrameTheirPayloads) {
  const auto intf = NewIntf(false);
  intf->Connect("nobody", false);
  TakeLog();
  // A long answer comes framed; the frame's trailing line break is trimmed.
  std::string answer = "<R>" + std::string(9000, 'x') + "</R>\r\n";
  CompressPayload(answer);
  ASSERT_TRUE(answer.starts_with("gzipv2"));
  Set("answer", answer);
  const std::string expected = "<R>" + std::string(9000, 'x') + "</R>";
  // The limit is 8192 bytes inclusive: a task of 8192 goes plain and one of 8193 is framed. With
  // the flag false even 9000 bytes go plain, while the framed answer is still unpacked.
  EXPECT_EQ(intf->ProcessJob(std::string(8192, 't'), true), expected);
  EXPECT_EQ(intf->ProcessJob(std::string(8193, 't'), true), expected);
  EXPECT_EQ(intf->ProcessJob(std::string(9000, 't'), false), expected);
  EXPECT_EQ(intf->FetchJob(7), expected);
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Engine.ProcessJobData(8192,plain)");
  // The compressed length depends on the compressor, so just the end of the entry is compared.
  EXPECT_TRUE(log[1].ends_with(",gzipv2)")) << log[1];
  EXPECT_EQ(log[2], "Engine.ProcessJobData(9000,plain)");
  EXPECT_EQ(log[3], "Engine.FetchJobData(7)");

  Set("answer", "<R/>\n");  // a plain answer keeps its line break
  EXPECT_EQ(intf->ProcessJob("<T/>", true), "<R/>\n");

  EXPECT_EQ(intf->StartJob("<T a=\"1\"/>"), 17);
  EXPECT_TRUE(intf->CancelJob(3));
  EXPECT_FALSE(intf->CancelJob(4));
  const TVariant status = intf->GetJobStatus(17);
  ASSERT_TRUE(status.IsArray());
  // The status comes as six values told apart by position: 0 is the global work amount and 2 the
  // global task name.
  ASSERT_EQ(status.AsArray().size(), 6u);
  EXPECT_EQ(status.AsArray()[0].ToInt(), 10);
  EXPECT_EQ(status.AsArray()[2].ToString(), "Загрузка");
  intf->Disconnect();
}

TEST_F(CorbaIntfTest, SessionDecodesStatusAndMetadataArrays) {
  auto intf = std::make_shared<TCorbaIntf>("sp", "ds", "te", TCorbaEnvironment{&FRegistry, FDir.Path()});
  intf->Connect("nobody", false);
  // The session shares the transport and turns its positional arrays into named fields, so element
  // 0 of the status, 10, must arrive as globalWorkAmount. An empty header array must decode to an
  // empty list.
  TNServer server;
  server.Init(intf);
  const TNServerJobStatus status = server.GetJobStatus(1);
  EXPECT_EQ(status.globalWorkAmount, 10);
  EXPECT_EQ(status.globalCompletionStatus, 4);
  EXPECT_EQ(status.localTaskName, "файл");
  const TNServerMetadata metadata = server.GetMetadata("BUDGETS");
  ASSERT_EQ(metadata.Fields.size(), 2u);
  EXPECT_EQ(metadata.Fields[0].Name, "ID");
  EXPECT_EQ(metadata.Fields[0].DataType, TNDataType::dtLong);
  EXPECT_EQ(metadata.Fields[1].Length, 40);
  EXPECT_TRUE(metadata.Header.empty());
  intf->Disconnect();
}

TEST_F(CorbaIntfTest, FailureCodes) {
  const auto intf = NewIntf(false);
  intf->Connect("nobody", false);
  // A lost connection surfaces like the HTTP transport's.
  Set("fail:Engine.ProcessJobData", "abort");
  try {
    // The "abort" failure becomes an ENError that carries E_ABORT_CODE and puts the library's text
    // after the general message. The "fail" one below stays an EOleSysError with its own code.
    intf->ProcessJob("<T/>", true);
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), E_ABORT_CODE);
    EXPECT_EQ(error.Msg(), "Нет соединения с сервером приложений.\r\rfake failure of Engine.ProcessJobData");
  }
  Set("fail:Engine.StartJob", "fail");
  try {
    intf->StartJob("<T/>");
    ADD_FAILURE() << "nothing raised";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), platform::E_FAIL);
    EXPECT_STREQ(error.what(), "fake failure of Engine.StartJob");
  }
  // FetchJob needs the extended engine interface. With it withheld, the call must report the
  // interface by name.
  Set("no_engine_ex", "1");
  try {
    intf->FetchJob(1);
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg(), "Ошибка получения интерфейса ITransactEngineEx");
  }
  intf->Disconnect();
  // After Disconnect there is no engine interface to call through, so the call must raise.
  EXPECT_THROW(intf->StartJob("<T/>"), Exception);  // not connected
}

TEST(CorbaIntfLibraryTest, LibraryOfTheProgramFolder) {
  InitLogFolder();
  test::TTempDir dir;
  TClassRegistry registry;
  // The environment holds a pointer to the registry, which therefore has to be declared before the
  // transport and outlive it.
  TCorbaIntf intf("sp", "ds", "te", TCorbaEnvironment{&registry, dir.Path()});
  try {
    // Neither the registry nor the program folder knows the library yet, so Connect fails and
    // names the file it looked for.
    intf.Connect("nobody", false);
    ADD_FAILURE() << "nothing raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg(), "Необходимая библиотека \"CoreLink.dll\" не найдена!");
  }
  // The file of the client folder is found whatever its case.
  fs::copy_file(kComLibs / "fake_corelink.dll", dir / "corelink.dll");
  // The same object is used again, so a failed Connect must leave it able to connect later.
  intf.Connect("nobody", false);
  EXPECT_TRUE(intf.Connected());
  // Connect registered the file it found under its spelling on disk, not under the "CoreLink.dll"
  // of the message.
  EXPECT_EQ(registry.LibraryOf(corelink::kORBProviderClassId), (dir / "corelink.dll").string());
  intf.Disconnect();
}

}  // namespace
}  // namespace olm
