#include "common/boot_log.h"

#include <filesystem>
#include <system_error>

#include "common/app_identity.h"
#include "common/date_time.h"
#include "platform/exception.h"
#include "platform/durable_file.h"
#include "platform/folders.h"

namespace olm {

namespace {

void WriteLine(const std::string& file, const std::string& line, bool rewrite) {
  // A log line that cannot be written is not worth failing the program for.
  platform::WriteLogLine(file, line, rewrite);
}

}  // namespace

std::string BootLogFileName() {
  const TAppIdentity& id = AppIdentity();
  // The prefix comes from the command line: escaped, it stays one name in the folder.
  const std::string name = id.InstancePrefix.empty()
                               ? "OlmBoot.log"
                               : "OlmBoot_" + platform::SafeFileNamePart(id.InstancePrefix) + ".log";
  return id.LogFolder + name;
}

void WriteBootLog(std::string_view text, bool rewrite) {
  try {
    std::string line = DateTimeToStr(Now());
    line += ' ';
    line += text;
    line += "\r\n";
    WriteLine(BootLogFileName(), line, rewrite);
  } catch (...) {
    // The boot log never fails: the line is lost.
  }
}

void LogError(const std::exception& error) {
  if (const auto* e = dynamic_cast<const Exception*>(&error))
    WriteBootLog(e->ClassName() + ": " + e->Message());
  else
    WriteBootLog(std::string("Exception: ") + error.what());
}

std::string GetAppDataFolder() {
  std::filesystem::path folder = platform::RoamingAppDataFolder() / AppIdentity().AppName;
  return folder.string() + "/";
}

void InitLogFolder() {
  std::string folder = GetAppDataFolder() + "ClientLog/";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // failure loses the log lines only
  AppIdentity().LogFolder = std::move(folder);
}

}  // namespace olm
