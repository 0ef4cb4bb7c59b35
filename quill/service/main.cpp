// Entry of `quill`, the signing service: the command line, the single-instance
// mutex, and the choice between the tray under Qt and a plain loop without a
// display.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/main_loop.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "quill/ui/qt_tray_host.h"
#include "platform/session_display.h"
#include "quill/service/quill_host.h"
#include "quill/service/quill_options.h"
#include "quill/service/server_certificate.h"

namespace {

// A tray needs a display; tests and servers run without Qt at all.
bool WantsTray(const olm::TQuillCommand& command) {
  return !command.NoTray && !olm::platform::IsHeadlessSession();
}

int MakeCertificate(const olm::TQuillCommand& command) {
  const std::filesystem::path folder =
      command.CertificateFolder.empty() ? olm::platform::ProgramFolder() : command.CertificateFolder;
  olm::MakeServerCertificate(folder);
  std::cout << "quill: wrote " << (folder / olm::kServerCertificateFile).string() << " and "
            << (folder / olm::kServerKeyFile).string() << std::endl;
  return 0;
}

// A user's own folder gets its key and certificate on the service's first start;
// a folder holding one of the two is left alone (a missing half is an error at start).
void MakeCertificateIfNone(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  if (std::filesystem::exists(folder / olm::kServerCertificateFile) ||
      std::filesystem::exists(folder / olm::kServerKeyFile))
    return;
  olm::MakeServerCertificate(folder);
  std::cerr << "quill: made " << (folder / olm::kServerCertificateFile).string() << std::endl;
}

int Serve(const olm::TQuillCommand& command, int& argc, char** argv) {
  // Held until the process ends; whether another copy holds it is not examined (a
  // second copy ends because the ports are taken).
  const olm::platform::TNamedMutex mutex = olm::platform::TNamedMutex::CreateAndOwn(olm::kQuillMutexName);
  MakeCertificateIfNone(command.ServeFolder);
  if (WantsTray(command)) return olm::RunWithTray(command.Options, argc, argv);
  olm::platform::TPollMainLoop loop;
  return olm::RunQuillService(command.Options, loop, [](const std::string&) {});
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = olm::HandleStandardOptions(argc, argv, olm::QuillStandardOptions())) return *status;
  try {
    const olm::TQuillCommand command = olm::ParseQuillCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.Mode) {
      case olm::TQuillMode::Help: std::cout << olm::kQuillUsage; return 0;
      case olm::TQuillMode::MakeCertificate: return MakeCertificate(command);
      case olm::TQuillMode::Serve: return Serve(command, argc, argv);
    }
  } catch (const olm::EConvertError& e) {
    std::cerr << "quill: " << e.what() << "\n" << olm::kQuillUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quill: " << e.what() << std::endl;
  }
  return 1;
}
