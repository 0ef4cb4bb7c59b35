#include "quill/service/quill_host.h"

#include "platform/process.h"

namespace olm {

namespace {

// A configured file name keeps only its file-name part: both files are always read
// from the program's own folder unless a full path was given for tests.
std::filesystem::path InProgramFolder(const std::filesystem::path& configured, const char* defaultName) {
  if (configured.empty()) return platform::ProgramFolder() / defaultName;
  return configured;
}

}  // namespace

TdmQuill::TdmQuill(const TQuillOptions& options, platform::IMainLoop& loop, TAccessPolicy policy,
                   TSignProcCache::TFactory factory, IPinPrompt* pinPrompt)
    : FOptions(options),
      FCache(std::move(factory)),
      FRebutTimer(loop, options.IdlePeriod, [this] { FCache.OnIdleTimer(); }),
      FRouter(FCache, std::move(policy), pinPrompt) {
  FCache.SetTimer(&FRebutTimer);
}

TdmQuill::~TdmQuill() {
  if (FHttps) FHttps->Stop();
  if (FHttp) FHttp->Stop();
  FCache.SetTimer(nullptr);
  FCache.Clear();
}

void TdmQuill::Activate() {
  const TTlsFiles files{InProgramFolder(FOptions.CertificateFile, kServerCertificateFile),
                        InProgramFolder(FOptions.PrivateKeyFile, kServerKeyFile)};
  THttpLimits limits;
  if (FOptions.MaxConnections > 0) limits.MaxConnections = FOptions.MaxConnections;
  if (FOptions.ClientTimeout.count() > 0)
    limits.Handshake = limits.Head = limits.BodyIdle = FOptions.ClientTimeout;
  auto http = std::make_unique<THttpListener>(FOptions.Address, FOptions.HttpPort, std::nullopt, FRouter, limits);
  auto https = std::make_unique<THttpListener>(FOptions.Address, FOptions.HttpsPort, files, FRouter, limits);
  // TLS first: a missing certificate must not leave the plain port bound.
  https->Start();
  http->Start();
  FHttp = std::move(http);
  FHttps = std::move(https);
}

}  // namespace olm

#include <iostream>

#include "platform/session_end.h"
#include "quill/service/json_methods.h"

namespace olm {

int RunQuillService(const TQuillOptions& options, platform::IMainLoop& loop,
                    const std::function<void(const std::string& hint)>& setHint, IPinPrompt* pinPrompt) {
  platform::InstallMainLoop(&loop);
  platform::TSessionEndWatcher sessionEnd;
  loop.Watch(sessionEnd.Waitable(), [&] {
    sessionEnd.TakePending();
    loop.Quit(0);
  });
  int code = 0;
  {
    std::unique_ptr<TdmQuill> module;
    try {
      module = std::make_unique<TdmQuill>(options, loop, TAccessPolicy::FromRegistry(), TSignProcCache::TFactory{},
                                          pinPrompt);
      module->Activate();
    } catch (const std::exception& e) {
      // No window and no dialog: the service simply does not start.
      std::cerr << "quill: " << e.what() << std::endl;
      code = 1;
    }
    setHint("Сервис ЭП ОЛМ " + GetServiceVersion());
    if (code == 0) code = loop.Run();
    // A request waiting for a PIN would keep the module's end waiting for it.
    if (pinPrompt != nullptr) pinPrompt->Close();
  }
  loop.Unwatch(sessionEnd.Waitable());
  platform::InstallMainLoop(nullptr);
  return code;
}

}  // namespace olm
