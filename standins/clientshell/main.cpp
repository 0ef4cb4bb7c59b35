// The stand-in client program: appends one line per start to its record file,
// the argument line as the updater's switches are written (quoted where needed),
// and exits with status 0. The record file is $OLM_CLIENTSHELL_LOG, else
// ${XDG_DATA_HOME:-~/.local/share}/olm/clientshell.log.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

std::filesystem::path RecordFile() {
  if (const char* file = std::getenv("OLM_CLIENTSHELL_LOG"); file && *file) return file;
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    data = std::filesystem::path(home) / ".local" / "share";
  else
    data = ".";
  return data / "olm" / "clientshell.log";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::filesystem::path file = RecordFile();
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::app);
  out << olm::platform::JoinArgumentLine(args) << '\n';
  if (!out) {
    std::fprintf(stderr, "ClientShell.exe: cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("ClientShell.exe started: %s\n", olm::platform::JoinArgumentLine(args).c_str());
  return 0;
}
